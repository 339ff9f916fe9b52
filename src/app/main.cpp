/*
 * Enters app_main, which never returns; run() sets the exit code.
 */
#include "app/run.hpp"

int main() { tk::app::app_main(); }
