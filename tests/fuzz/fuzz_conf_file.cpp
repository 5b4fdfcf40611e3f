// wexagent.ini with the agent's key table: loadConfFile over the input as a
// file, then parseBuffer over the same text as a reload with a reporting sink.
// The first byte picks the check mode.
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/config_store.h"
#include "fuzz_support.h"

namespace {

// Absolute, so the default of agent_temp_dir passes its own rule.
constexpr const char* kTempDefault = "/tmp/ulvo";

using Values = std::vector<std::optional<std::string>>;

Values snapshot() {
    Values values(kAgentConfKeyCount);
    std::vector<char> buffer(1 << 16);
    for (int key = 0; key < kAgentConfKeyCount; ++key) {
        buffer.back() = '\x7f';
        const int rc = getConfigurationValue(key, buffer.data(), static_cast<int>(buffer.size()));
        FUZZ_CHECK(rc == kConfOk || rc == kConfEmptyValue);
        FUZZ_CHECK(buffer.back() == '\0' || buffer.back() == '\x7f');
        if (rc == kConfOk) values[static_cast<std::size_t>(key)] = std::string(buffer.data());
    }
    return values;
}

bool skipped(const ConfKeyDef& def, int mode) {
    return (def.skipModes & (1u << mode)) != 0;
}

// A stored value is one line of text that came from the input or is the key's default.
void checkOrigin(const ConfKeyDef& def, const std::optional<std::string>& value,
                 std::string_view text) {
    if (!value) return;
    FUZZ_CHECK(value->find('\n') == std::string::npos);
    const char* def_value = def.defaultIsTempDir ? kTempDefault : def.defaultValue;
    if (def_value != nullptr && *value == def_value) return;
    FUZZ_CHECK(!value->empty());
    FUZZ_CHECK(text.find(*value) != std::string_view::npos);
}

struct Sink {
    int calls = 0;
    std::string last;
};

void collect(void* context, const char* message, int length, int flags) {
    auto* sink = static_cast<Sink*>(context);
    FUZZ_CHECK(message != nullptr && flags == 0 && length > 0);
    FUZZ_CHECK(std::strlen(message) == static_cast<std::size_t>(length));
    FUZZ_CHECK(message[length - 1] == '\n');
    ++sink->calls;
    sink->last.assign(message, static_cast<std::size_t>(length));
}

// Lines parseBuffer hands out: pieces between line feeds, the text after the
// last one only when not empty.
int lineCount(std::string_view text) {
    int n = 0;
    for (std::size_t p = 0; p < text.size(); ++n) {
        const std::size_t lf = text.find('\n', p);
        p = lf == std::string_view::npos ? text.size() : lf + 1;
    }
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int mode = kConfModeMin + data[0] % kConfModeMax;
    const wex::fuzz::MemFile file(data + 1, size - 1);
    const std::string bytes = wex::fuzz::asText(data + 1, size - 1);
    const std::string_view text(bytes);
    // The store is process-wide: every input starts from an empty one.
    FUZZ_CHECK(dov_conf_init(kTempDefault) == kConfOk);

    const int rc = loadConfFile(file.path().c_str(), 0, mode);
    FUZZ_CHECK(rc == kConfOk || rc == kConfDefaultUsed || rc == kConfError);
    const Values loaded = snapshot();
    bool criticalBad = false;
    for (const ConfKeyDef& def : kAgentConfKeys) {
        const auto& value = loaded[static_cast<std::size_t>(def.index)];
        checkOrigin(def, value, text);
        if (skipped(def, mode)) continue;
        const bool valid = value && isValidValue(def.index, mode) == 1;
        if (def.critical && !valid) criticalBad = true;
        // Success only when every key checked holds a value its rule accepts;
        // with defaults used, a non-critical key may only lack a default.
        if (rc == kConfOk) FUZZ_CHECK(valid);
        if (rc == kConfDefaultUsed && !valid) {
            FUZZ_CHECK(!def.critical && !value && def.defaultValue == nullptr &&
                       !def.defaultIsTempDir);
        }
    }
    FUZZ_CHECK((rc == kConfError) == criticalBad);

    // The same text again as a reload: refused keys keep their values.
    Sink sink;
    const ConfParseSink parseSink{&sink, collect};
    const int parsed = parseBuffer(bytes.c_str(), 1, &parseSink);
    FUZZ_CHECK(parsed == kConfOk || parsed == kConfUnknownKey || parsed == kConfNoSeparator ||
               parsed == kConfEmptyValue || parsed == kConfRefused ||
               parsed == kConfNothingToParse);
    const std::string_view cText(bytes.c_str());
    const int lines = lineCount(cText);
    FUZZ_CHECK(sink.calls == (lines == 0 ? 1 : lines + (parsed != kConfOk ? 1 : 0)));
    if (parsed == kConfOk) FUZZ_CHECK(sink.last.rfind("Parameter '", 0) == 0);
    const Values reloaded = snapshot();
    for (const ConfKeyDef& def : kAgentConfKeys) {
        const auto i = static_cast<std::size_t>(def.index);
        if (!def.reloadTaken) FUZZ_CHECK(reloaded[i] == loaded[i]);
        checkOrigin(def, reloaded[i], text);
    }
    deleteConfigurationVariables();
    return 0;
}
