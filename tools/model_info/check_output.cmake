# Runs veilmark-model-info on seed files and compares its exit status and output exactly.
function(expect file want_status want_output)
  execute_process(COMMAND ${TOOL} ${CORPUS}/${file} RESULT_VARIABLE status OUTPUT_VARIABLE output)
  if(NOT status STREQUAL want_status OR NOT output STREQUAL want_output)
    message(FATAL_ERROR "${file}: exit ${status}, output:\n[${output}]\nwanted exit ${want_status}:\n[${want_output}]")
  endif()
endfunction()

set(no_metadata [=["metadata":{"onnx_hash":null,"description":null,"license":null,"commit":null,"code_repository":null,"model_repository":null,"run_id":null,"run_url":null}]=])
expect(valid-constants.qmdl 0 "{\"nodes\":4,\"inputs\":[],\"outputs\":[],${no_metadata}}\n")
expect(valid-attrs-header.qmdl 0 [=[{"nodes":44,"inputs":[{"id":1,"name":"x","shape":[1,"h",32]}],"outputs":[2,3],"metadata":{"onnx_hash":"hash","description":"seed","license":"MIT","commit":"c0ffee","code_repository":"repo","model_repository":"models","run_id":"1","run_url":"url"}}
]=])
expect(broken-no-graph.qmdl 1 "parse error: Missing required field `graph`.\n\n")
expect(broken-version.qmdl 1 "invalid header: unsupported file version")

# An answer that cannot be written is a failure with its cause on standard error, never exit 0.
execute_process(COMMAND ${TOOL} ${CORPUS}/valid-constants.qmdl OUTPUT_FILE /dev/full
                RESULT_VARIABLE status ERROR_VARIABLE error)
set(want_error "veilmark-model-info: cannot write to standard output: No space left on device (os error 28)\n")
if(NOT status STREQUAL 1 OR NOT error STREQUAL want_error)
  message(FATAL_ERROR "output to /dev/full: exit ${status}, error:\n[${error}]\nwanted exit 1:\n[${want_error}]")
endif()
