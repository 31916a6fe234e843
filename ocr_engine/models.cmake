# The stages that run the models: grey input, text detection, line recognition and the
# pipeline record that holds the models.
target_sources(veilmark_ocr_engine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/preprocess.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pipeline.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text_detection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recognition.cpp)
target_link_libraries(veilmark_ocr_engine PUBLIC veilmark_runtime veilmark_model_format)

veilmark_test(ocr_models_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/models/preprocess_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/models/text_detection_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/models/recognition_test.cpp
  LIBS veilmark_ocr_engine)
