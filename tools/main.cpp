// Program start of the qvt command-line tool.
#include "tools/qvt_cli.h"

int main(int argc, char** argv) { return qvt::tools::RunQvt(argc, argv); }
