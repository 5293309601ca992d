# How a GoogleTest program becomes CTest tests. By default every case is a test of its own
# (one process per case, each with its own time-out). With CORVANE_TEST_SHARDS set, each
# program runs as that many shards instead (one process per shard, GoogleTest's own
# sharding): the sanitizer run of CI starts a few dozen processes rather than a thousand.
set(CORVANE_TEST_SHARDS 0 CACHE STRING
  "Run every test program as this many shards (0: one CTest test per case)")
include(GoogleTest)

# corvane_add_gtests(<target> <seconds per case>)
function(corvane_add_gtests target timeout)
  # A test file that brings its helpers in with file-wide using-directives or -declarations would hand them to
  # the files after it in a unity batch (CMAKE_UNITY_BUILD, the CI build): it compiles alone.
  get_target_property(sources ${target} SOURCES)
  foreach(source IN LISTS sources)
    if(source MATCHES "\\.cpp$")
      file(STRINGS "${source}" directives REGEX "^using (namespace |[A-Za-z_]+::)")
      if(directives)
        set_source_files_properties("${source}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endif()
  endforeach()
  if(CORVANE_TEST_SHARDS GREATER 0)
    math(EXPR last "${CORVANE_TEST_SHARDS} - 1")
    # A shard runs its cases one after the other; a hanging case still ends the shard.
    math(EXPR shard_timeout "${timeout} * 4")
    foreach(index RANGE ${last})
      if(CORVANE_SANITIZE)
        add_test(NAME ${target}/shard${index}
          COMMAND bash ${PROJECT_SOURCE_DIR}/cmake/run-sanitized-shard.sh $<TARGET_FILE:${target}> --gtest_brief=1)
      else()
        add_test(NAME ${target}/shard${index} COMMAND ${target} --gtest_brief=1)
      endif()
      set_tests_properties(${target}/shard${index} PROPERTIES TIMEOUT ${shard_timeout}
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;GTEST_TOTAL_SHARDS=${CORVANE_TEST_SHARDS};GTEST_SHARD_INDEX=${index}")
    endforeach()
  else()
    gtest_discover_tests(${target}
      DISCOVERY_TIMEOUT 120
      NO_PRETTY_VALUES
      PROPERTIES TIMEOUT ${timeout} ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
endfunction()
