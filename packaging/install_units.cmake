# Installs the systemd units (run by `cmake --install` and by CPack).
#
# The unit files name the program as /usr/bin/clearwarden and the interpreter's folder as
# /usr/libexec/clearwarden, where the Debian package puts them. An install under another
# prefix gets those two paths rewritten to its own, so that its units run its own
# programs. Set before this script: CLEARWARDEN_UNIT_SOURCE_DIR, CLEARWARDEN_UNIT_STAGING_DIR,
# CLEARWARDEN_BINDIR and CLEARWARDEN_LIBEXECDIR (as GNUInstallDirs gives them).

function(clearwarden_full_dir out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

clearwarden_full_dir(bindir "${CLEARWARDEN_BINDIR}")
clearwarden_full_dir(libexecdir "${CLEARWARDEN_LIBEXECDIR}")

# One staging folder per destination, so that two installs never write the same copy.
string(MD5 destination_key "$ENV{DESTDIR}|${CMAKE_INSTALL_PREFIX}")
set(staging "${CLEARWARDEN_UNIT_STAGING_DIR}/${destination_key}")

foreach(pair IN ITEMS "clearwarden.service;user" "clearwarden.timer;user"
                      "clearwarden-boot.service;system")
  list(GET pair 0 unit)
  list(GET pair 1 kind)
  file(READ "${CLEARWARDEN_UNIT_SOURCE_DIR}/${unit}" text)
  string(REPLACE "=/usr/bin/clearwarden" "=${bindir}/clearwarden" text "${text}")
  string(REPLACE "=/usr/libexec/clearwarden" "=${libexecdir}/clearwarden" text "${text}")
  file(MAKE_DIRECTORY "${staging}/${kind}")
  file(WRITE "${staging}/${kind}/${unit}" "${text}")
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/${kind}" TYPE FILE
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
       FILES "${staging}/${kind}/${unit}")
endforeach()
