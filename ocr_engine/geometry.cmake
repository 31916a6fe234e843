# Model-independent stages of the OCR engine: word boxes from the probability map, layout
# analysis, character geometry and CTC decoding.
target_sources(veilmark_ocr_engine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/text_items.cpp
)
