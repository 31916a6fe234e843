# Burn engine, label drawing, image encoders and the atomic file writer.
find_package(Freetype REQUIRED)
find_package(ZLIB REQUIRED)

target_sources(veilmark_redaction PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/engine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/label_font.cpp
  ${CMAKE_CURRENT_LIST_DIR}/label_drawing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/exporter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/png_encoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/jpeg_encoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/atomic_write.cpp)
target_link_libraries(veilmark_redaction PRIVATE Freetype::Freetype ZLIB::ZLIB Threads::Threads)

# The label font ships beside the executables as assets/DejaVuSansMono.ttf, taken from the
# system's DejaVu package rather than kept in the repository.
set(VEILMARK_LABEL_FONT_SOURCE /usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf)
set(VEILMARK_LABEL_FONT ${CMAKE_BINARY_DIR}/assets/DejaVuSansMono.ttf)
if(EXISTS ${VEILMARK_LABEL_FONT_SOURCE})
  file(COPY ${VEILMARK_LABEL_FONT_SOURCE} DESTINATION ${CMAKE_BINARY_DIR}/assets)
else()
  message(WARNING "DejaVuSansMono.ttf not found (install fonts-dejavu-core); labels will not be drawn")
endif()
set(VEILMARK_LABEL_FONT ${VEILMARK_LABEL_FONT} CACHE INTERNAL "Label font beside the build's executables")

if(VEILMARK_BUILD_TESTS)
  veilmark_test(redaction_burning_tests
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/tests/burning/engine_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/tests/burning/label_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/tests/burning/export_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/tests/burning/atomic_write_test.cpp
    LIBS veilmark_redaction veilmark_imageio)
  target_compile_definitions(redaction_burning_tests PRIVATE
    VEILMARK_TEST_FONT="${VEILMARK_LABEL_FONT}")
endif()
