/*
 * Program entry: passes the arguments to search_cli_main and returns its status.
 */
#include "tools/search/cli.h"

int main(int argc, char** argv) { return search_cli_main(argc, argv); }
