// The executable `quelmar`: the program entry of the shell.
#include "shell/station_app.hpp"

int main() { return quelmar::main::main(); }
