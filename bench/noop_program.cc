// A program that does nothing: the floor for the cost of starting a program and waiting.
int main() { return 0; }
