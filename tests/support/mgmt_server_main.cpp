// The management server as a program for local runs: prints its listeners'
// ports (one "name port" line each: port, tls, mtls, proxy; 0 for one not
// started), serves until its standard input ends, then lists what it received.
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "mgmt_command_line.h"
#include "mgmt_server.h"
#include "test_files.h"

namespace {

std::string readPem(const std::string& path) {
    std::optional<std::string> text = wextest::readFileIfThere(path);
    if (!text) throw std::runtime_error("cannot read " + path);
    return *text;
}

wex_test::TlsSetup tlsSetup(const std::vector<std::string>& files) {
    wex_test::TlsSetup setup;
    setup.certificateChain = readPem(files.at(0));
    setup.privateKey = readPem(files.at(1));
    if (files.size() > 2) setup.clientCaCertificates = readPem(files.at(2));
    return setup;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    wex_test::MgmtCommandLine line;
    std::string error;
    if (!wex_test::parseMgmtCommandLine(args, &line, &error)) {
        std::fprintf(stderr, "wex_mgmt_server: %s\n%s\n", error.c_str(), wex_test::kMgmtUsage);
        return 2;
    }
    try {
        wex_test::MgmtServerOptions options;
        options.answers = line.answers;
        options.store = line.store;
        if (!line.tls.empty()) options.tls = tlsSetup(line.tls);
        if (!line.mutualTls.empty()) options.mutualTls = tlsSetup(line.mutualTls);
        options.proxy = line.proxy;
        wex_test::MgmtServer server(std::move(options));
        std::printf("port %u\ntls %u\nmtls %u\nproxy %u\n", server.port(), server.tlsPort(),
                    server.mutualTlsPort(), server.proxyPort());
        std::fflush(stdout);
        for (std::string input; std::getline(std::cin, input);) {
        }
        std::fputs(server.summary().c_str(), stdout);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "wex_mgmt_server: %s\n", e.what());
        return 1;
    }
    return 0;
}
