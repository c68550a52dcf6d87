include_guard(GLOBAL)
# The backend's tests a second time on PostgreSQL: a throw-away cluster (support/pg_cluster.sh) is
# started once by the CTest fixture "veyra_pg" and stopped after the last test that needs it; every
# test server gets a database of its own on it (support/pg_test_db.h).
# The socket directory is derived from the build directory, so two build trees never share a cluster.
string(MD5 _veyra_pg_hash "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${_veyra_pg_hash}" 0 10 _veyra_pg_hash)
set(VEYRA_PG_TEST_DIR "/tmp/veyra-pg-${_veyra_pg_hash}")
set(VEYRA_PG_TEST_URL "postgresql://veyra@/postgres?host=${VEYRA_PG_TEST_DIR}&port=5432")
set(_veyra_pg_script "${CMAKE_CURRENT_LIST_DIR}/../support/pg_cluster.sh")

add_test(NAME backend.pg.cluster_start COMMAND bash ${_veyra_pg_script} start ${VEYRA_PG_TEST_DIR})
set_tests_properties(backend.pg.cluster_start PROPERTIES FIXTURES_SETUP veyra_pg ENVIRONMENT VEYRA_PG_FSYNC=off
                     TIMEOUT 120)
add_test(NAME backend.pg.cluster_stop COMMAND bash ${_veyra_pg_script} stop ${VEYRA_PG_TEST_DIR})
set_tests_properties(backend.pg.cluster_stop PROPERTIES FIXTURES_CLEANUP veyra_pg TIMEOUT 120)

# Registers the gtest cases of `target` once more, named <prefix><case>.pg, against the cluster.
# Extra arguments go to gtest_discover_tests (e.g. TEST_PREFIX "gateway.").
# Nothing without the PostgreSQL engine in the build (VEYRA_BACKEND_WITH_POSTGRES).
function(veyra_add_pg_tests target)
  if(NOT VEYRA_BACKEND_WITH_POSTGRES)
    return()
  endif()
  gtest_discover_tests(${target} ${ARGN} TEST_SUFFIX ".pg" DISCOVERY_MODE PRE_TEST
                       PROPERTIES ENVIRONMENT "VEYRA_TEST_DATABASE=${VEYRA_PG_TEST_URL}"
                                  FIXTURES_REQUIRED veyra_pg LABELS postgres TIMEOUT 600)
endfunction()

# Two instances on one database, directly and behind HAProxy (deploy/haproxy.cfg).
if(VEYRA_BACKEND_WITH_POSTGRES)
  get_filename_component(_veyra_repo ${CMAKE_CURRENT_LIST_DIR}/../../.. ABSOLUTE)
  add_executable(backend_two_instances_test ${CMAKE_CURRENT_LIST_DIR}/two_instances_pg_test.cpp)
  target_compile_definitions(backend_two_instances_test PRIVATE VEYRA_DEPLOY_DIR="${_veyra_repo}/deploy")
  target_link_libraries(backend_two_instances_test PRIVATE veyra_test_support GTest::gtest GTest::gtest_main)
  veyra_add_pg_tests(backend_two_instances_test)

  # Engine against engine on the same corpus.
  add_executable(backend_knowledge_parity_test ${CMAKE_CURRENT_LIST_DIR}/knowledge_parity_pg_test.cpp)
  target_link_libraries(backend_knowledge_parity_test PRIVATE veyra_test_support veyra_backend_core GTest::gtest
                        GTest::gtest_main)
  veyra_add_pg_tests(backend_knowledge_parity_test)
endif()
