# ctest starts the costliest tests first (the COST property; afterwards the
# times it recorded in Testing/Temporary/CTestCostData.txt). A fresh clone
# has no record: without these figures the longest tests could start last
# and run on alone while the other jobs stand idle. CPU seconds of each
# test, plain and sanitized, on one core of the CI machine (rounded); a test
# not listed costs 0 and starts after these. A GoogleTest program of
# sanitized cost 25 and more is also compiled with the preset's
# optimisation in a CI build (cmake/tarvex.cmake).
set(tarvex_test_costs
  # name                          arm  arm-asan
  fotrel_bridge_calls              90    450
  bestshot_burst_composition      110    235
  bestshot_driver_test             30    360
  objremove_paint_test             45    340
  facetrain_check                  75    205
  bestshot_sizes_phones_1         135    180
  bestshot_sizes_phones_2         100     90
  bestshot_sizes_phones_3          80      0
  bestshot_sizes_phones_4         110      0
  bestshot_sizes_large_1          100    170
  bestshot_sizes_large_2          135      0
  bestshot_sizes_large_3          135      0
  objremove_burst_test             20    170
  fotrel_bridge_burst              40    145
  bridge_fuzz_slice                40    140
  objremove_vanimo_jvm             25    105
  postprocess_mpp_test             25     85
  objremove_decision_test          10     80
  objremove_burst_turned           25     75
  objremove_manual_test             5     75
  facedetect_fddetect_test         10     70
  bestshot_detect_test              5     60
  imaging_blockoffset_test          5     45
  facedetect_fdsearch_test         20     40
  objremove_vanimo_test             5     30
  fotrelbridge_cancel_test          5     30
)
list(LENGTH tarvex_test_costs n)
math(EXPR last "${n} - 1")
foreach(i RANGE 0 ${last} 3)
  math(EXPR j "${i} + 1")
  math(EXPR k "${i} + 2")
  list(GET tarvex_test_costs ${i} name)
  list(GET tarvex_test_costs ${j} TARVEX_COST_ARM_${name})
  list(GET tarvex_test_costs ${k} TARVEX_COST_ASAN_${name})
endforeach()

# tarvex_test_cost(NAME): NAME's COST for this build, if listed above.
function(tarvex_test_cost name)
  if(TARVEX_SANITIZE)
    set(cost "${TARVEX_COST_ASAN_${name}}")
  else()
    set(cost "${TARVEX_COST_ARM_${name}}")
  endif()
  if(cost)
    set_tests_properties(${name} PROPERTIES COST ${cost})
  endif()
endfunction()
