// INI files of the support library: one parser serves the reader and the
// editor, and the file side reads a whole file or replaces it atomically.
// The text model and every decision on reads and writes are described with
// SMReadINIPathFileValue and SMWriteINIPathFileValue in varnex.h.
//
// Nothing here is exported; the entry points are in ini.cpp.
#ifndef VARNEX_INI_FILE_H
#define VARNEX_INI_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace varnex::ini {

// ---- Text ----------------------------------------------------------------

// Where a key stands in a text, or where it would go.
struct Lookup {
    bool key_found = false;
    // key_found: the old value as it stands in the line, from its first
    // non-blank byte to its last (empty at the end of the line when the value
    // is empty). A write replaces exactly these bytes.
    size_t value_begin = 0;
    size_t value_end = 0;
    // !key_found: whether the section has a header, and then where a new key
    // line goes: the start of the line after the last key line of the first
    // occurrence of the section (after its header when it holds none).
    // insert_after_open_line: that line is the last one and has no line end.
    bool section_found = false;
    size_t insert_at = 0;
    bool insert_after_open_line = false;
};

Lookup Find(std::string_view text, std::string_view section, std::string_view key);

// The value a reader gets for a found key: the bytes up to the first NUL (a
// NUL ends the value), without trailing blanks.
std::string_view ValueOf(std::string_view text, const Lookup &found);

// Whether a write may use the name: not empty, no line end, '[', ']' or '=',
// no blank at either end (such a name could never be read back), and for a
// key no ';' or '#' first (its line would read as a comment).
bool IsWritableSection(std::string_view name);
bool IsWritableKey(std::string_view name);
// Whether a write may store the value: no line end.
bool IsWritableValue(std::string_view value);

// The text with the key set to the value: the old value's bytes replaced, or
// a new key line added to its section, or a new section at the end. Every
// other byte stays as it was; new lines use the text's line-end style (that
// of its first line end; "\n" when it has none). May throw std::bad_alloc.
std::string WithValue(std::string_view text, std::string_view section, std::string_view key,
                      std::string_view value);

// ---- Files ---------------------------------------------------------------
// Results are SM_STATUS_* codes. Both may throw std::bad_alloc (before a
// write has touched the file system's view of the file).

// The value of the key: 0; SM_STATUS_NOT_FOUND when the file (or a
// directory on its path), the section or the key does not exist;
// SM_STATUS_IO_ERROR when the file exists but cannot be read or is not a
// regular file.
int32_t ReadValue(const char *path, std::string_view section, std::string_view key, std::string *value);

// Sets the key to the value in the file, creating the file when it does not
// exist. The names and value must already have passed the checks above.
int32_t WriteValue(const char *path, std::string_view section, std::string_view key, std::string_view value);

}  // namespace varnex::ini

#endif  // VARNEX_INI_FILE_H
