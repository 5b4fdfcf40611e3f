// qor7capicmd: creates and maintains key databases, certificates and
// certificate requests.
#include "keytool/qorcapicmd_main.h"

int main(int argc, char** argv) {
    return wex::keytool::runQorCapiCmd(argc, argv);
}
