# Writes the placeholder page set into OUT: the four entry pages and their shared script and style.
foreach(page connections database settings backup)
  set(PAGE ${page})
  configure_file(${SRC}/page.html.in ${OUT}/${page}.html @ONLY)
endforeach()
file(COPY ${SRC}/placeholder.js ${SRC}/placeholder.css DESTINATION ${OUT}/assets)
