# The shipped Prometheus alert rules: promtool finds them well formed and
# proves that each alert fires when it should, and only then.
find_program(PROMTOOL_PROGRAM promtool REQUIRED)
set(DIAG_RULES_FILE ${PROJECT_SOURCE_DIR}/packaging/checkhost-rules.yml)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/host/prometheus/checkhost-rules.test.yml.in
  ${CMAKE_CURRENT_BINARY_DIR}/prometheus/checkhost-rules.test.yml @ONLY)
add_test(NAME prometheus_rules_check COMMAND ${PROMTOOL_PROGRAM} check rules --lint=all --lint-fatal ${DIAG_RULES_FILE})
add_test(NAME prometheus_rules_fire
  COMMAND ${PROMTOOL_PROGRAM} test rules ${CMAKE_CURRENT_BINARY_DIR}/prometheus/checkhost-rules.test.yml)
set_tests_properties(prometheus_rules_check prometheus_rules_fire PROPERTIES LABELS host-prometheus TIMEOUT 60)
