# How a GoogleTest program becomes CTest tests. By default every case is a test of its own
# (one process per case, each with its own time-out). With CORVANE_TEST_SHARDS set, each
# program runs as shards instead (one process per shard, GoogleTest's own sharding): the
# sanitizer run of CI starts a few dozen processes rather than a thousand.
set(CORVANE_TEST_SHARDS 0 CACHE STRING
  "Run every test program as shards: 8 gives each program its own count, others scale it (0: one CTest test per case)")
include(GoogleTest)

# corvane_add_gtests(<target> <seconds per case> [<shards>])
# <shards>: the program's count of shards when CORVANE_TEST_SHARDS is 8 (CI's), in proportion to
# it otherwise, at least one; 8 when not given. A shard holds its share of the program's work,
# and a busy machine stretches it many times over (several sanitized programs and compilers on
# each core): a program is cut so that each shard's share is a few seconds of processor time
# alone, which keeps it far from its time-out, while a shard more costs only the start of one
# process (the sanitizers and Qt loaded again: a second or two of processor time).
function(corvane_add_gtests target timeout)
  set(shards 8)
  if(ARGC GREATER 2)
    set(shards ${ARGV2})
  endif()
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
    math(EXPR shards "(${shards} * ${CORVANE_TEST_SHARDS} + 7) / 8")
    math(EXPR last "${shards} - 1")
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
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}")
    endforeach()
  else()
    gtest_discover_tests(${target}
      DISCOVERY_TIMEOUT 120
      NO_PRETTY_VALUES
      PROPERTIES TIMEOUT ${timeout} ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
endfunction()
