# Tests that read the data collection beside the clone (../shared/data:
# bursts and faces), wholly or in part. They skip without it; ctest gives
# them the label "data", so that `ctest -L data -N` lists what a run without
# the data leaves out once the tests are built (tools/run-tests says so
# before it builds, from data-tests.txt below). Found by
# running every test with the folder hidden.
set(tarvex_data_tests
  bestshot_burst_composition bestshot_burst_turned bestshot_sizes_phones_1 bestshot_sizes_phones_2
  bestshot_sizes_phones_3 bestshot_sizes_phones_4 bestshot_sizes_large_1
  bestshot_sizes_large_2 bestshot_sizes_large_3 bestshot_variants_exposure_1
  bestshot_variants_exposure_2 bestshot_variants_turn_1 bestshot_variants_turn_2
  bestshot_variants_small bestshot_variants_overlap
  bestshot_warp_align bestshot_oracle imgtool_save_vs_djpeg
  jpgtool_decode_corpus jpgtool_decode_progressive jpgtool_decode_regions jpgtool_decode_bad
  bestshot_detect_test fotrel_bridge_burst fotrel_bridge_odd fotrelbridge_cancel_test
  facetool_eval_check facetrain_check
  jpgenc_check_bands jpgenc_check_clip jpgenc_check_formats jpgenc_check_jpgtool
  jpgenc_check_markers jpgenc_check_thumbnail jpgenc_check_transcode
  objremove_burst_diffmap objremove_burst_judge objremove_burst_removal objremove_burst_turned
  objremove_vanimo_jvm)

# The list as the build names it, one name a line, for tools/run-tests to
# show before anything is built (GoogleTest programs listed case by case have
# no cases in ctest until they are built).
string(REPLACE ";" "\n" tarvex_data_lines "${tarvex_data_tests}")
file(WRITE ${CMAKE_BINARY_DIR}/data-tests.txt "${tarvex_data_lines}\n")

# Tests whose point is threads meeting (the library lock and its cancels
# through the JVM and without it, events, worker starts). Each waits for the
# state it needs, never for a time; ctest gives them the label "threads", so
# that `ctest -L threads` runs them on a machine made busy on purpose
# (docs/building.md). (A GoogleTest program takes one label only: its
# properties are passed on as a flat list.)
set(tarvex_thread_tests
  mbridgejni_test platform_msync_test imaging_lithread_test objremove_burst_test
  fotrel_bridge_calls objremove_vanimo_jvm)

# tarvex_data_label(NAME LABELS_VAR): appends "data" to the list LABELS_VAR
# names when NAME reads the data, and "threads" when it is one of the above.
macro(tarvex_data_label name labels_var)
  if("${name}" IN_LIST tarvex_data_tests)
    list(APPEND ${labels_var} data)
  endif()
  if("${name}" IN_LIST tarvex_thread_tests)
    list(APPEND ${labels_var} threads)
  endif()
endmacro()
