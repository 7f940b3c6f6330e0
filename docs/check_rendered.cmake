# cmake -DBROWSER=<chromium> -DPAGE=<html/index.html> -DSCRATCH=<dir> -P check_rendered.cmake
# Opens the API reference's main page in headless Chromium and checks what a
# reader sees there: the start-up sequence, the whole queue example, the
# ownership rules and a link to every header. The browser runs without the
# network and with a fresh profile; the sandbox is left off only for root,
# where Chromium refuses to start with it.
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")
set(flags --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking
  --disable-component-update --disable-sync "--user-data-dir=${SCRATCH}/profile")
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(uid STREQUAL "0")
  list(APPEND flags --no-sandbox)
endif()
execute_process(COMMAND "${BROWSER}" ${flags} --dump-dom "file://${PAGE}"
  OUTPUT_VARIABLE dom ERROR_VARIABLE errors RESULT_VARIABLE rc TIMEOUT 120)
if(NOT rc EQUAL 0 OR dom STREQUAL "")
  message(FATAL_ERROR "${BROWSER} could not render ${PAGE} (${rc}):\n${errors}")
endif()
# The links to the headers, then the text as shown (tags dropped).
set(missing "")
foreach(header qlx_log qlx_queue qlx_events qlx_sdo qlx_config qlx_string qlx_types qlx_sm_queue qlx_paths
               qlx_debug_levels)
  string(REPLACE "_" "__" file "${header}")
  if(NOT dom MATCHES "href=\"${file}_8h.html\"")
    list(APPEND missing "a link to ${header}.h")
  endif()
endforeach()
string(REGEX REPLACE "<[^>]*>" "" text "${dom}")
string(REPLACE "&amp;" "&" text "${text}")
string(REPLACE "&lt;" "<" text "${text}")
string(REPLACE "&gt;" ">" text "${text}")
string(REPLACE "&quot;" "\"" text "${text}")
foreach(shown
    "DebugInit(\"/var/log/mymodule\");"
    "DebugToggle();"
    "DebugExit();"
    "int main(int argc, char **argv) {"
    "QueueInit(&queue) != QLX_SUCCESS"
    "pthread_create(&producer, NULL, Produce, queue)"
    "QueueGet(queue, &message)"
    "QueueViewElement(queue, &at)"
    "QueueRemove(queue, &wanted)"
    "QueueDestroy(queue);"
    "Who owns what"
    "A queue owns its nodes, never the messages")
  string(FIND "${text}" "${shown}" at)
  if(at EQUAL -1)
    list(APPEND missing "\"${shown}\"")
  endif()
endforeach()
if(missing)
  string(REPLACE ";" "\n  " missing "${missing}")
  message(FATAL_ERROR "the main page as ${BROWSER} renders it lacks:\n  ${missing}")
endif()
file(REMOVE_RECURSE "${SCRATCH}")
message(STATUS "API reference: the main page renders with the start-up, the queue example, the ownership rules "
  "and every header's link (headless Chromium)")
