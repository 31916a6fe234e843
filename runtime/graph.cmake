# Tensors, graphs, operator objects and the load-time optimisation hook.
target_sources(veilmark_runtime PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/tensor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/graph.cpp
  ${CMAKE_CURRENT_LIST_DIR}/operator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/optimize.cpp)

veilmark_test(runtime_graph_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/graph/tensor_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/graph/graph_test.cpp
  LIBS veilmark_runtime)
