# Model-independent stages of the OCR engine: word boxes from the probability map, layout
# analysis, character geometry and CTC decoding.
target_sources(veilmark_ocr_engine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/text_items.cpp
  ${CMAKE_CURRENT_LIST_DIR}/contours.cpp
  ${CMAKE_CURRENT_LIST_DIR}/simplify.cpp
  ${CMAKE_CURRENT_LIST_DIR}/convex_hull.cpp
  ${CMAKE_CURRENT_LIST_DIR}/min_area_rect.cpp
  ${CMAKE_CURRENT_LIST_DIR}/word_boxes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/empty_rects.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text_lines.cpp
  ${CMAKE_CURRENT_LIST_DIR}/layout_analysis.cpp
  ${CMAKE_CURRENT_LIST_DIR}/char_geometry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ctc_decode.cpp
)

veilmark_test(ocr_geometry_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/geometry/word_boxes_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/geometry/empty_rects_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/geometry/text_lines_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/geometry/layout_analysis_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/geometry/char_geometry_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/geometry/ctc_decode_test.cpp
  LIBS veilmark_ocr_engine)
