// One package extraction as a whole process, the way unzip -o -q makes one:
// nyxinst_bench_extract ARCHIVE DIR extracts every entry of ARCHIVE below DIR
// through the installer's reader (every CRC-32 checked); exit 0 when all went.
#include "nyxinst/file_ops.h"
#include "nyxinst/installer.h"
#include "nyxinst/zip_file.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    using namespace wex::nyxinst;
    const ZipFile zip(argv[1]);
    if (zip.entries().empty()) return 1;  // unreadable, or nothing to extract
    Installer installer(false);
    return extractFiles(installer, zip, "", argv[2], 0644, {}, nullptr) == FM_OK ? 0 : 1;
}
