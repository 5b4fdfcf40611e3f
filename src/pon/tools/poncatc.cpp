// Message catalogue compiler: turns X/Open message source into the binary
// catalogue that pon_catopen reads.
//
//   poncatc CATALOGUE SOURCE...      (a SOURCE of "-" is standard input)
//
// Nothing is written when any source has an error; the catalogue is written
// to a temporary file beside it and renamed into place.
#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "catc_compiler.h"
#include "wex/replace_file.h"
#include "wex/unique_fd.h"
#include "wex/write_all.h"

namespace {

struct CompileError {
    std::string message;
};

void write_catalogue(const std::string& path, const std::vector<char>& image) {
    // Beside the target and renamed over it when whole: a build stopped
    // midway leaves the old catalogue, never a short one.
    const std::string temp = path + ".tmp";
    wex::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd.valid()) throw CompileError{temp + ": cannot write: " + std::strerror(errno)};
    const bool written = wex::writeAll(fd.get(), image.data(), image.size());
    if (!wex::commitReplacement(fd, temp, path, std::nullopt, nullptr, written))
        throw CompileError{path + ": cannot replace: " + std::strerror(errno)};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: poncatc CATALOGUE SOURCE...\n";
        return 2;
    }
    try {
        pon::catc::Catalogue cat;
        std::string error;
        for (int i = 2; i < argc; ++i) {
            const std::string name = argv[i];
            if (name == "-") {
                if (!pon::catc::compileSource(std::cin, "<stdin>", cat, error))
                    throw CompileError{error};
                continue;
            }
            std::ifstream in(name, std::ios::binary);
            if (!in) throw CompileError{name + ": cannot open: " + std::strerror(errno)};
            if (!pon::catc::compileSource(in, name, cat, error)) throw CompileError{error};
        }
        std::vector<char> image;
        if (!pon::catc::layoutCatalogue(cat, image, error)) throw CompileError{error};
        write_catalogue(argv[1], image);
    } catch (const CompileError& e) {
        std::cerr << "poncatc: " << e.message << '\n';
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "poncatc: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
