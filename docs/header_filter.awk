# Doxygen input filter for include/*.h. The headers are written for readers
# of the C source: plain /* */ comments, with <placeholders>, "%u", '\\'
# and the like in their text. This filter hands Doxygen the same lines
# (the line count is kept, so warnings point at the real lines) with
#   - the first comment of a file, and any comment that a blank line
#     separates from what follows (a note on the declarations after it),
#     made part of the file's documentation;
#   - every other comment at the start of a line made the documentation
#     of the declaration that follows, and a comment behind a declaration
#     on its line the documentation of that declaration;
#   - the characters that Doxygen would read as commands or markup
#     escaped inside comments (outside double quotes), so the text shows
#     as written.
# Comments behind preprocessor lines (#endif /* ... */) stay plain.
# Doxygen shows text between double quotes as it stands (on one line), so
# only the text outside them is escaped.
function escape(text,    out, i, c, quoted) {
    out = ""
    quoted = 0
    for (i = 1; i <= length(text); i++) {
        c = substr(text, i, 1)
        if (c == "\"") quoted = !quoted
        else if (!quoted && index("\\@<>&%#$", c) > 0) out = out "\\"
        out = out c
    }
    return out
}

# The comment's text from its opener (or the line's start) to its end.
function comment_text(text,    end) {
    end = index(text, "*/")
    if (end == 0) return escape(text)
    return escape(substr(text, 1, end - 1)) substr(text, end)
}

{ line[NR] = $0 }

END {
    name = FILENAME
    sub(/.*\//, "", name)
    seen_comment = 0
    i = 1
    while (i <= NR) {
        text = line[i]
        start = index(text, "/*")
        if (start == 0) {
            print text
            i++
            continue
        }
        before = substr(text, 1, start - 1)
        rest = substr(text, start + 2)
        # The last line of this comment.
        last = i
        if (index(rest, "*/") == 0) {
            while (last < NR && index(line[last + 1], "*/") == 0) last++
            if (last < NR) last++
        }
        if (before ~ /^[ \t]*#[ \t]*(if|ifdef|ifndef|else|elif|endif|include)/) {
            for (j = i; j <= last; j++) print line[j]
            i = last + 1
            continue
        }
        if (before ~ /[^ \t]/) {
            opener = "/**<"
        } else if (!seen_comment) {
            opener = "/** \\file " name
        } else if (last == NR || line[last + 1] ~ /^[ \t]*$/) {
            # A note joins the file's details; its first sentence is no brief.
            opener = "/** \\file " name " \\details"
        } else {
            opener = "/**"
        }
        seen_comment = 1
        print before opener " " comment_text(rest)
        for (j = i + 1; j <= last; j++) print comment_text(line[j])
        i = last + 1
    }
}
