// Message catalogue compiler: turns X/Open message source into the binary
// catalogue that pon_catopen reads.
//
//   poncatc CATALOGUE SOURCE...      (a SOURCE of "-" is standard input)
//
// Nothing is written when any source has an error; the catalogue is written
// to a temporary file beside it and renamed into place.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "catc_compiler.h"

namespace {

struct CompileError {
    std::string message;
};

void write_catalogue(const std::string& path, const std::vector<char>& image) {
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(image.data(), static_cast<std::streamsize>(image.size()));
        out.close();
        if (!out) {
            std::remove(temp.c_str());
            throw CompileError{temp + ": cannot write: " + std::strerror(errno)};
        }
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        std::remove(temp.c_str());
        throw CompileError{path + ": cannot replace: " + why};
    }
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
