/* What the C unit of the C interface test exports to the C++ side. */
#ifndef QUORVENTAL_TESTS_C_API_C_FORMS_H_
#define QUORVENTAL_TESTS_C_API_C_FORMS_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QvNamedConstant {
  const char* name;
  int64_t value;
} QvNamedConstant;

/* Each constant as the C form of the header defines it, in constants.inc order. */
extern const QvNamedConstant qv_c_constants[];
extern const size_t qv_c_constant_count;

#ifdef __cplusplus
}
#endif

#endif /* QUORVENTAL_TESTS_C_API_C_FORMS_H_ */
