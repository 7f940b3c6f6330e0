// sm_sprintf with input texts and field widths, and both trims over random
// bytes: the in-place trim must agree with the handle trim, zero-fill what it
// frees and never write beyond the old terminator.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "qlx_sm_queue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    qlx::fuzz::Input in(data, size);
    int width = static_cast<int>(in.U32() % 3000);
    int precision = static_cast<int>(in.U32() % 3000);
    std::string arg = in.Text(200);
    std::string text = in.Text(255);

    sm_string s = sm_create();
    int32_t rc = sm_sprintf(s, "%*.*s|%d", width, precision, arg.c_str(), width);
    if (rc < 0) std::abort();
    if (sm_strlen(s) != static_cast<uint32_t>(rc < 1024 ? rc : 1023)) std::abort();

    std::string copy = text;
    StripLeadingTrailingSpaces2(&copy);
    if (!copy.empty() && (copy.front() == ' ' || copy.back() == ' ')) std::abort();

    // The buffer has a guard byte after the terminator.
    std::vector<char> buf(text.size() + 2, '\x5A');
    std::memcpy(buf.data(), text.c_str(), text.size() + 1);
    StripLeadingTrailingSpaces(buf.data());
    if (std::strcmp(buf.data(), copy.c_str()) != 0) std::abort();
    for (size_t i = copy.size(); i <= text.size(); ++i)
        if (buf[i] != '\0') std::abort();
    if (buf[text.size() + 1] != '\x5A') std::abort();

    sm_string t = sm_create();
    sm_strcat(t, text.c_str());
    sm_strcpy(s, t);
    if (sm_strcmp(s, t) != 0 || sm_stricmp(s, t) != 0) std::abort();
    if (sm_strstr(t, arg.c_str()) !=
        (text.find(arg) == std::string::npos ? nullptr : sm_strstr(t, arg.c_str())))
        std::abort();
    sm_destroy(t);
    sm_destroy(s);
    return 0;
}
