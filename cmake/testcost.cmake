# ctest starts the costliest tests first (the COST property; afterwards the
# times it recorded in Testing/Temporary/CTestCostData.txt). A fresh clone
# has no record: without these figures the longest tests could start last
# and run on alone while the other jobs stand idle. CPU seconds of each
# test, plain and sanitized (measured in a two-job run, rounded; a
# sanitized figure changed since scaled by the test's CPU seconds after
# against before, measured at one load); a test not listed costs 0 and
# starts after these.
set(tarvex_test_costs
  # name                          arm  arm-asan
  fotrel_bridge_calls              27     34
  bestshot_burst_composition      110     28
  bestshot_burst_turned            70     18
  bestshot_driver_test             25     53
  objremove_paint_test             43     83
  facetrain_check                  40     59
  bestshot_sizes_phones_1         135     16
  bestshot_sizes_phones_2         100     14
  bestshot_sizes_phones_3          80      0
  bestshot_sizes_phones_4         110      0
  bestshot_sizes_large_1          100     60
  bestshot_sizes_large_2          135      0
  bestshot_sizes_large_3          135      0
  bestshot_variants_exposure_1     90     27
  bestshot_variants_exposure_2     90      0
  bestshot_variants_turn_1        100     67
  bestshot_variants_turn_2        100      0
  bestshot_variants_small          70     62
  facetool_eval_check              45     66
  bestshot_variants_overlap        25     28
  bestshot_variants_plainturn      35     25
  bestshot_variants_balance        58     26
  bestshot_variants_persons_1      25     35
  bestshot_variants_persons_2      26     26
  bestshot_variants_placed         15     13
  bestshot_variants_walker         40     20
  bestshot_variants_covered        78     64
  bestshot_variants_many           14     35
  bestshot_variants_zoom_1         30     40
  bestshot_variants_zoom_2         25      0
  fotrel_bridge_warning            55    126
  objremove_burst_test             31     76
  fotrel_bridge_burst              20     22
  bridge_fuzz_slice                12     59
  objremove_vanimo_jvm             25     40
  postprocess_mpp_test             25      9
  objremove_decision_test          25     30
  objremove_refill_test             9     33
  imaging_cmtracker_test            6     15
  objremove_burst_turned           70     53
  objremove_burst_removal          92    126
  objremove_manual_test             5     20
  facedetect_fddetect_test         10     12
  bestshot_detect_test              5      2
  imaging_blockoffset_test          6     10
  facedetect_fdsearch_test         20     20
  objremove_vanimo_test             5     20
  fotrelbridge_cancel_test          3      5
  compassd_daemon_compass_e2e_test        30     37
  compassd_daemon_compass_firstminute_test 27    52
  compassd_daemon_compass_field_test      35     48
  postprocess_ppfuzz_test          17     10
  cmake_ci_parity_check            18      0
)

# GoogleTest programs whose own code (scenes, sweeps, oracles) does much of
# the work: a CI build compiles them with the preset's optimisation under the
# sanitizers too (cmake/tarvex.cmake), a few seconds more to compile each for
# runs two to three times shorter (imaging_blockoffset_test: 27 s of CPU
# with its code at -O0, 10 s at -O1).
set(tarvex_optimised_tests
  bestshot_driver_test bestshot_detect_test objremove_paint_test objremove_burst_test
  objremove_decision_test objremove_refill_test objremove_manual_test objremove_vanimo_test
  postprocess_mpp_test
  facedetect_fddetect_test facedetect_fdsearch_test imaging_blockoffset_test
  fotrelbridge_cancel_test)

# Test sources a CI build keeps in a program of their own rather than in
# their folder's joined program (tarvex_gtest_group): they change what the
# whole process does. codec_mdbitmapsave_test puts its own open() and
# fchmod() in front of the C library's, objremove_burst_test its own
# pthread_create(), jpeg_jpgdec_test its allocation wrapper
# (jpeg/jpgdec.cmake). The other three give a C rectangle type == or
# << of their own, which GoogleTest finds only at file scope.
set(tarvex_apart_tests codec_mdbitmapsave_test objremove_burst_test jpeg_jpgdec_test
    platform_nuvk_test objremove_rectexpand_test bestshot_separation_test)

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
