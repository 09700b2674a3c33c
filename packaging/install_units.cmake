# Installs the systemd units and clearwarden-unit-run, the script that they start the
# program with (run by `cmake --install` and by CPack).
#
# The unit files name the program as /usr/bin/clearwarden and the interpreter's folder,
# which also holds clearwarden-unit-run, as /usr/libexec/clearwarden, where the Debian
# package puts them. An install under another prefix gets those paths rewritten to its
# own wherever they begin a value or an argument, so that its units run its own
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
                      "clearwarden-boot.service;system" "clearwarden@.service;system"
                      "clearwarden@.timer;system")
  list(GET pair 0 unit)
  list(GET pair 1 kind)
  file(READ "${CLEARWARDEN_UNIT_SOURCE_DIR}/${unit}" text)
  string(REGEX REPLACE "([= ])/usr/bin/clearwarden" "\\1${bindir}/clearwarden" text "${text}")
  string(REGEX REPLACE "([= ])/usr/libexec/clearwarden" "\\1${libexecdir}/clearwarden" text
                       "${text}")
  file(MAKE_DIRECTORY "${staging}/${kind}")
  file(WRITE "${staging}/${kind}/${unit}" "${text}")
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/${kind}" TYPE FILE
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
       FILES "${staging}/${kind}/${unit}")
endforeach()

file(INSTALL DESTINATION "${libexecdir}/clearwarden" TYPE PROGRAM
     FILES "${CLEARWARDEN_UNIT_SOURCE_DIR}/clearwarden-unit-run")
