// nyxinst: installs, upgrades, queries and removes the scanner tool set.
#include "nyxinst/main_flow.h"

int main(int argc, char** argv) {
    return wex::nyxinst::nyxinstMain(argc, argv);
}
