# Execution side of the runtime: worker pool, services, operator kernels, executor, optimiser.
target_sources(veilmark_runtime PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/thread_pool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services.cpp
  ${CMAKE_CURRENT_LIST_DIR}/executor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/optimize_passes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ops/kernel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ops/registry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ops/gemm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ops/gemm_avx2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ops/conv.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ops/conv_op.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ops/matmul.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ops/pool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ops/norm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ops/rnn.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ops/elementwise.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ops/layout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ops/resize.cpp
)

veilmark_test(runtime_exec_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/exec/thread_pool_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/exec/services_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/exec/gemm_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/exec/rnn_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/exec/conv_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/exec/executor_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/exec/golden_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/exec/optimize_test.cpp
  LIBS veilmark_runtime veilmark_model_format)
if(TARGET runtime_exec_tests)
  target_compile_definitions(runtime_exec_tests PRIVATE
    VEILMARK_GOLDEN_DIR="${CMAKE_CURRENT_LIST_DIR}/tests/exec/golden")
endif()
