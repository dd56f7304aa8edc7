# Embeds the built web UI (ui/dist) into a target as a GResource under
# /app/tarnobooks/ui/, generated at build time so that every rebuild of the
# UI is picked up. Used as include() + tb_embed_ui(<target>), and runs itself
# in script mode (-P) to list the files and call glib-compile-resources.
if(CMAKE_SCRIPT_MODE_FILE)
  if(NOT EXISTS "${DIST}/index.html")
    message(FATAL_ERROR "The web UI is not built: ${DIST}/index.html is missing. "
                        "Run scripts/build-ui (npm ci and npm run build in ui/) first.")
  endif()
  file(GLOB_RECURSE files RELATIVE "${DIST}" "${DIST}/*")
  list(SORT files)
  set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"/app/tarnobooks/ui\">\n")
  foreach(f IN LISTS files)
    string(REPLACE "&" "&amp;" f "${f}")
    string(REPLACE "<" "&lt;" f "${f}")
    string(REPLACE ">" "&gt;" f "${f}")
    string(APPEND xml "    <file>${f}</file>\n")
  endforeach()
  string(APPEND xml "  </gresource>\n</gresources>\n")
  file(WRITE "${XML}" "${xml}")
  execute_process(
    COMMAND "${COMPILER}" "--target=${OUT}" "--sourcedir=${DIST}" --generate-source --c-name=tarno_ui
            "--dependency-file=${DEPFILE}" "${XML}"
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "glib-compile-resources failed on ${DIST}")
  endif()
  return()
endif()

find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)

function(tb_embed_ui TARGET)
  set(dist "${CMAKE_SOURCE_DIR}/ui/dist")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/tarno_ui_resources.c")
  set(depfile "${CMAKE_CURRENT_BINARY_DIR}/tarno_ui_resources.d")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND "${CMAKE_COMMAND}" "-DDIST=${dist}" "-DOUT=${out}" "-DDEPFILE=${depfile}"
            "-DXML=${CMAKE_CURRENT_BINARY_DIR}/tarno_ui.gresource.xml" "-DCOMPILER=${GLIB_COMPILE_RESOURCES}"
            -P "${CMAKE_SOURCE_DIR}/cmake/embed_ui.cmake"
    DEPENDS "${CMAKE_SOURCE_DIR}/cmake/embed_ui.cmake"
    DEPFILE "${depfile}"
    COMMENT "Embedding the web UI from ui/dist"
    VERBATIM)
  target_sources(${TARGET} PRIVATE "${out}")
endfunction()
