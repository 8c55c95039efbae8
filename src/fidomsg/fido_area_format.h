// The description of the *.MSG format (kelmar/msgbase/area_format.h),
// listed by the area factory.
#ifndef KELMAR_FIDOMSG_FIDO_AREA_FORMAT_H_
#define KELMAR_FIDOMSG_FIDO_AREA_FORMAT_H_

#include "kelmar/msgbase/area_format.h"

namespace kelmar::fidomsg {

extern const msgbase::AreaFormat kAreaFormat;

}  // namespace kelmar::fidomsg

#endif  // KELMAR_FIDOMSG_FIDO_AREA_FORMAT_H_
