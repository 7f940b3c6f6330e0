// The support library's INI reader and writer over random file bytes and
// random names and values. A write must either be refused with the file
// unchanged, or leave a file where the value reads back and every other
// value that read before reads the same.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <strings.h>

#include "fuzz/fuzz_input.h"
#include "varnex.h"

namespace {

std::string Slurp(const std::string &path) {
    std::string out;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        std::fclose(f);
    }
    return out;
}

int32_t Read(const std::string &section, const std::string &key, const std::string &path,
             std::string *value) {
    char buf[512];
    uint32_t size = sizeof buf;
    int32_t rc = SMReadINIPathFileValue(section.c_str(), key.c_str(), 1, buf, &size, "", 0, path.c_str(), 1);
    if (rc == 0) *value = buf;
    return rc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string path = std::string(QLX_FUZZ_TMP) + "/fuzz.ini";
    qlx::fuzz::Input in(data, size);
    std::string section = in.Text(12), key = in.Text(12), value = in.Text(40);
    std::string other_section = in.Text(12), other_key = in.Text(12);
    std::string file = in.Rest();
    if (FILE *f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(file.data(), 1, file.size(), f);
        std::fclose(f);
    }
    std::string before_other;
    int32_t other_rc = Read(other_section, other_key, path, &before_other);
    std::string ignored;
    Read(section, key, path, &ignored);

    int32_t rc = SMWriteINIPathFileValue(section.c_str(), key.c_str(), 1, value.c_str(),
                                         static_cast<uint32_t>(value.size() + 1), path.c_str(), 1);
    if (rc != 0) {
        if (Slurp(path) != file) std::abort();  // a refused or failed write changed the file
        return 0;
    }
    std::string after;
    std::string trimmed = value;
    while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t')) trimmed.pop_back();
    while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t')) trimmed.erase(0, 1);
    if (Read(section, key, path, &after) != 0 || after != trimmed) std::abort();
    // Any other value reads exactly as before.
    if (strcasecmp(other_section.c_str(), section.c_str()) != 0 ||
        strcasecmp(other_key.c_str(), key.c_str()) != 0) {
        std::string other_after;
        int32_t rc_after = Read(other_section, other_key, path, &other_after);
        if (rc_after != other_rc || (rc_after == 0 && other_after != before_other)) std::abort();
    }
    return 0;
}
