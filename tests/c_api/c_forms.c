/* The C interface seen from C: this unit is compiled as strict C99, so the
 * header must be valid C there, and it hands the constants' C values to the
 * C++ side of the test. */
#include <quorvental/quorvental_c.h>

#include "c_api/c_forms.h"

const QvNamedConstant qv_c_constants[] = {
#define QV_CONSTANT(name) {#name, (int64_t)(name)},
#include "c_api/constants.inc"
#undef QV_CONSTANT
};
const size_t qv_c_constant_count = sizeof qv_c_constants / sizeof qv_c_constants[0];
