// The description of the Ezycom format (kelmar/msgbase/area_format.h),
// listed by the area factory.
#ifndef KELMAR_EZYCOM_EZYCOM_AREA_FORMAT_H_
#define KELMAR_EZYCOM_EZYCOM_AREA_FORMAT_H_

#include "kelmar/msgbase/area_format.h"

namespace kelmar::ezycom {

extern const msgbase::AreaFormat kAreaFormat;

}  // namespace kelmar::ezycom

#endif  // KELMAR_EZYCOM_EZYCOM_AREA_FORMAT_H_
