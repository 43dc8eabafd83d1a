# The memory store's replay files written by an independent model of its list
# rules (tests/data/memstore/model-*.txt) are exactly what the model computes.
# The files themselves are replayed by the storage suite's replay test.
qbr_add_model_check(memstore_model
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/../tools/memstore_model.py --check)
