# Runs after JUCE's LV2 manifest helper (cmake -DTTL=.../dsp.ttl -P lv2-metadata.cmake):
# the helper always writes the maintainer's e-mail, and with none given it writes
# `foaf:mbox <>`, which hosts resolve against the file's own address. The line goes.
if(NOT DEFINED TTL OR NOT EXISTS "${TTL}")
    message(FATAL_ERROR "lv2-metadata: no dsp.ttl at '${TTL}'")
endif()

file(READ "${TTL}" text)
string(REGEX REPLACE "\n[ \t]*foaf:mbox <> ;" "" cleaned "${text}")
if(NOT cleaned STREQUAL text)
    file(WRITE "${TTL}" "${cleaned}")
endif()
