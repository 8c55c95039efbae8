// The description of the Hudson format (kelmar/msgbase/area_format.h),
// listed by the area factory.
#ifndef KELMAR_HUDSON_HUDSON_AREA_FORMAT_H_
#define KELMAR_HUDSON_HUDSON_AREA_FORMAT_H_

#include "kelmar/msgbase/area_format.h"

namespace kelmar::hudson {

extern const msgbase::AreaFormat kAreaFormat;

}  // namespace kelmar::hudson

#endif  // KELMAR_HUDSON_HUDSON_AREA_FORMAT_H_
