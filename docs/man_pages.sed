# Applied to Doxygen's section-3 pages. Doxygen writes the one-line
# summaries of a page as arguments of the .RI macro, where troff reads a
# backslash twice: the "\\n" it writes for the text "\n" would print as a
# number register ("0"). There a printed backslash is written \e instead.
/^\.RI "/s/\\\\/\\e/g
# A text line that begins with a quote ('bool' of a list) would be read as
# a request: \& in front keeps it text.
s/^'/\\\&'/
