# Execution side of the runtime: worker pool, services, operator kernels, executor, optimiser.
target_sources(veilmark_runtime PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/thread_pool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ops/gemm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ops/gemm_avx2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ops/resize.cpp
)

veilmark_test(runtime_exec_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/exec/thread_pool_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/exec/services_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/exec/gemm_test.cpp
  LIBS veilmark_runtime)
