#!/bin/sh
# Fails at once, in one line, when the checkout's path holds a character that the build cannot
# carry, rather than deep inside a build. Each is one that a tool in the chain takes apart:
#   line break            CMake cuts its paths there
#   ;  [  ]               CMake's lists: the separator, and brackets that stop it separating
#   #  "  \  <  >         CMake refuses or rewrites them in a path
#   $  `                  make and the shell expand them in the commands CMake writes
#   :  |                  make reads them as a rule's separators
# Blanks, non-ASCII letters, apostrophes, percent signs and the rest work.
# The folder as the build will see it, links resolved; kept whole, trailing line breaks too.
checkout=$(pwd -P; echo .)
checkout=${checkout%?.}
newline='
'
case $checkout in
  *"$newline"*) what="a line break" ;;
  *[';[]#"\<>$`:|']*)
    what=$(printf '%s' "$checkout" | tr -d -c ';[]#"\\<>$`:|' | cut -c1)
    what="the character '$what'" ;;
  *) exit 0 ;;
esac
echo "make: the checkout's path holds $what, which the build cannot carry; clone it to a path without it" >&2
exit 2
