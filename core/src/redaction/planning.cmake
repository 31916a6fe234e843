# Planning: the redaction planner, session pseudonyms and the program's orderings.
target_sources(veilmark_redaction PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/orderings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pseudonyms.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session_mapping.cpp
  ${CMAKE_CURRENT_LIST_DIR}/planner.cpp)
target_link_libraries(veilmark_redaction PUBLIC veilmark_detection)

veilmark_test(redaction_planning_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/planning/orderings_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/planning/pseudonyms_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/planning/planner_test.cpp
  LIBS veilmark_redaction)
