#pragma once

// Installs the program's translations on the running application. The texts
// are English already; what is installed first is the English plural file,
// so a count of one reads "1 person" and not "1 people".
namespace AppTranslations {
// False when the file is missing (built without Qt's linguist tools).
bool install();
}
