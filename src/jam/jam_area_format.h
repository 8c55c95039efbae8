// The description of the JAM format (kelmar/msgbase/area_format.h),
// listed by the area factory.
#ifndef KELMAR_JAM_JAM_AREA_FORMAT_H_
#define KELMAR_JAM_JAM_AREA_FORMAT_H_

#include "kelmar/msgbase/area_format.h"

namespace kelmar::jam {

extern const msgbase::AreaFormat kAreaFormat;

}  // namespace kelmar::jam

#endif  // KELMAR_JAM_JAM_AREA_FORMAT_H_
