// The age options of seal and open: recipients (-r, -R), identities (-i)
// and scrypt's work factors.
#pragma once

#include "keys/age_keys.h"
#include "tools/cli.h"

namespace vexan::tool {

// age_recipients gathers -r and -R in |*list|; age_identities -i.
// Return kExitOk, or the status once the failure has been printed.
int age_recipients(const Args &args, age::RecipientList *list);
int age_identities(const Args &args, age::IdentityList *list);

// work_factor reads |text| (log2 N, 1 to the ceiling) into |*out| when it
// is given; |option| names it in a usage error.
int work_factor(const char *text, const char *option, int *out);

}  // namespace vexan::tool
