# Run by CPack on the staged install tree of the Debian package. Adds what
# Debian asks of every package beside the program, from the project's own
# files: the copyright file (from LICENSE, in Debian's machine-readable
# format), the changelog (from CHANGELOG.md, in Debian's format) and the
# lintian overrides, and compresses the manual pages and the changelog with
# gzip -9n (no name or time stamp, so the package builds reproducibly).
set(source ${CPACK_MURV_SOURCE_DIR})
file(GLOB_RECURSE programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/${CPACK_PACKAGE_NAME}")
list(LENGTH programs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one staged bin/${CPACK_PACKAGE_NAME}, found: ${programs}")
endif()
get_filename_component(prefix "${programs}" DIRECTORY)
get_filename_component(prefix "${prefix}" DIRECTORY)
set(doc "${prefix}/share/doc/${CPACK_PACKAGE_NAME}")
file(MAKE_DIRECTORY "${doc}")

function(gzip_file path)
  execute_process(COMMAND gzip -9nf "${path}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${path}")
  endif()
endfunction()

# Splits a text file into a list of its lines. Characters that CMake lists
# treat specially are held as placeholders; restore_line gives them back.
function(read_lines path out)
  file(READ "${path}" text)
  string(REPLACE ";" "@SEMICOLON@" text "${text}")
  string(REPLACE "[" "@OPEN@" text "${text}")
  string(REPLACE "]" "@CLOSE@" text "${text}")
  string(REGEX REPLACE "\n$" "" text "${text}")
  string(REPLACE "\n" ";" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

macro(restore_line var)
  string(REPLACE "@SEMICOLON@" ";" ${var} "${${var}}")
  string(REPLACE "@OPEN@" "[" ${var} "${${var}}")
  string(REPLACE "@CLOSE@" "]" ${var} "${${var}}")
endmacro()

# copyright: the licence's own text, every line indented, blank ones as ".".
read_lines("${source}/LICENSE" lines)
set(holder "")
set(terms "")
foreach(line IN LISTS lines)
  restore_line(line)
  if(holder STREQUAL "")
    if(line MATCHES "^Copyright \\(c\\) (.+)$")
      set(holder "${CMAKE_MATCH_1}")
    endif()
  elseif(line STREQUAL "")
    string(APPEND terms " .\n")
  else()
    string(APPEND terms " ${line}\n")
  endif()
endforeach()
if(holder STREQUAL "")
  message(FATAL_ERROR "LICENSE holds no \"Copyright (c)\" line")
endif()
string(REGEX REPLACE "^ \\.\n" "" terms "${terms}")
file(WRITE "${doc}/copyright"
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: ${CPACK_PACKAGE_NAME}\n"
  "Upstream-Contact: ${CPACK_PACKAGE_CONTACT}\n"
  "Source: ${CPACK_PACKAGE_HOMEPAGE_URL}\n"
  "\n"
  "Files: *\n"
  "Copyright: ${holder}\n"
  "License: Expat\n"
  "${terms}")

# changelog: each "## VERSION (YYYY-MM-DD HH:MM UTC)" section of CHANGELOG.md becomes
# an entry, its "- " items "* " items; the newest must be this version.
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
set(weekdays Sun Mon Tue Wed Thu Fri Sat)
set(month_offsets 0 3 2 5 0 3 5 1 4 6 2 4)
set(changelog "")
set(trailer "")
set(newest "")
set(digits2 "([0-9][0-9])")
read_lines("${source}/CHANGELOG.md" lines)
foreach(line IN LISTS lines)
  restore_line(line)
  string(REPLACE "`" "" line "${line}")
  if(line MATCHES "^## ([0-9][0-9.]*) \\(([0-9][0-9][0-9][0-9])-${digits2}-${digits2} ${digits2}:${digits2} UTC\\)$")
    set(version ${CMAKE_MATCH_1})
    set(time "${CMAKE_MATCH_5}:${CMAKE_MATCH_6}:00")
    math(EXPR year "${CMAKE_MATCH_2}")
    math(EXPR month "${CMAKE_MATCH_3}")
    math(EXPR day "${CMAKE_MATCH_4}")
    if(newest STREQUAL "")
      set(newest ${version})
    endif()
    # The day of the week, by Sakamoto's method.
    set(y ${year})
    if(month LESS 3)
      math(EXPR y "${y} - 1")
    endif()
    math(EXPR month_index "${month} - 1")
    list(GET month_offsets ${month_index} offset)
    math(EXPR weekday "(${y} + ${y} / 4 - ${y} / 100 + ${y} / 400 + ${offset} + ${day}) % 7")
    list(GET weekdays ${weekday} weekday_name)
    list(GET months ${month_index} month_name)
    string(APPEND changelog "${trailer}${CPACK_PACKAGE_NAME} (${version}) unstable; urgency=medium\n\n")
    set(trailer "\n -- ${CPACK_PACKAGE_CONTACT}  ${weekday_name}, ${day} ${month_name} ${year} ${time} +0000\n\n")
  elseif(newest STREQUAL "" OR line STREQUAL "")
    # The heading and the words above the first release, and blank lines.
  elseif(line MATCHES "^- (.*)$")
    string(APPEND changelog "  * ${CMAKE_MATCH_1}\n")
  elseif(line MATCHES "^  (.*)$")
    string(APPEND changelog "    ${CMAKE_MATCH_1}\n")
  else()
    message(FATAL_ERROR "CHANGELOG.md: a line that is no heading and no item: ${line}")
  endif()
endforeach()
if(NOT newest STREQUAL CPACK_PACKAGE_VERSION)
  message(FATAL_ERROR "the newest release in CHANGELOG.md is ${newest}, not ${CPACK_PACKAGE_VERSION}")
endif()
string(REGEX REPLACE "\n\n$" "\n" trailer "${trailer}")
file(WRITE "${doc}/changelog" "${changelog}${trailer}")
gzip_file("${doc}/changelog")

configure_file("${source}/cmake/debian/lintian-overrides"
               "${prefix}/share/lintian/overrides/${CPACK_PACKAGE_NAME}" COPYONLY)

file(GLOB_RECURSE pages "${prefix}/share/man/man*/*.[1-9]")
foreach(page IN LISTS pages)
  gzip_file("${page}")
endforeach()
