// The description of the Squish format (kelmar/msgbase/area_format.h),
// listed by the area factory.
#ifndef KELMAR_SQUISH_SQUISH_AREA_FORMAT_H_
#define KELMAR_SQUISH_SQUISH_AREA_FORMAT_H_

#include "kelmar/msgbase/area_format.h"

namespace kelmar::squish {

extern const msgbase::AreaFormat kAreaFormat;

}  // namespace kelmar::squish

#endif  // KELMAR_SQUISH_SQUISH_AREA_FORMAT_H_
