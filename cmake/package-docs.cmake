# The documentation files a Debian package carries, made at install time from
# the project's own LICENSE and CHANGELOG.md (so they never go stale):
#   copyright      the machine-readable copyright file (the MIT licence text)
#   changelog.gz   this version's release notes as a Debian changelog entry
# Set before including: SOURCE_DIR, STAGED (a scratch folder), DOCDIR (where
# to install), VERSION, MAINTAINER ("Name <address>").

# copyright: DEP-5 format; the licence text indented, blank lines as " .".
file(READ "${SOURCE_DIR}/LICENSE" licence)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" _ "${licence}")
set(holder "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^.*Copyright \\(c\\) [^\n]*\n\n" "" body "${licence}")
string(REGEX REPLACE "\n+$" "" body "${body}")
string(REPLACE "\n\n" "\n.\n" body "${body}")
string(REPLACE "\n" "\n " body "${body}")
file(WRITE "${STAGED}/copyright"
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: terrain-viewer
Upstream-Contact: ${MAINTAINER}

Files: *
Copyright: ${holder}
License: Expat

License: Expat
 ${body}
")

# changelog: the section of CHANGELOG.md for this version, its "### Added"
# headings as "  Added:" and its items as "  * " entries.
file(STRINGS "${SOURCE_DIR}/CHANGELOG.md" lines)
set(entry "")
set(inside OFF)
set(date "")
foreach(line IN LISTS lines)
  if(line MATCHES "^## \\[([^]]*)\\](.*)$")
    if(CMAKE_MATCH_1 STREQUAL VERSION)
      set(inside ON)
      string(REGEX MATCH "[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]" date "${CMAKE_MATCH_2}")
    else()
      set(inside OFF)
    endif()
  elseif(inside)
    if(line MATCHES "^### (.*)$")
      string(APPEND entry "\n  ${CMAKE_MATCH_1}:\n")
    elseif(line MATCHES "^- (.*)$")
      string(APPEND entry "  * ${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^  (.*)$")
      string(APPEND entry "    ${CMAKE_MATCH_1}\n")
    endif()
  endif()
endforeach()
if(entry STREQUAL "" OR date STREQUAL "")
  message(FATAL_ERROR "CHANGELOG.md has no dated section for version ${VERSION}")
endif()
execute_process(COMMAND date -u -R -d "${date} 12:00" OUTPUT_VARIABLE stamp OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot read the date ${date} of CHANGELOG.md")
endif()
string(REGEX REPLACE "^\n" "" entry "${entry}")
file(WRITE "${STAGED}/changelog" "terrain-viewer (${VERSION}) unstable; urgency=medium\n\n${entry}\n -- ${MAINTAINER}  ${stamp}\n")
file(REMOVE "${STAGED}/changelog.gz")
execute_process(COMMAND gzip -9n "${STAGED}/changelog" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot compress the changelog")
endif()
file(INSTALL "${STAGED}/copyright" "${STAGED}/changelog.gz" DESTINATION "${DOCDIR}")
