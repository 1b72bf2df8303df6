// Qt sets the C library's locale from the environment when the application
// object is made. Numbers printed with printf-style calls would then take the
// user's decimal comma, so the program's main and every test main call this
// right after making the application object: LC_NUMERIC goes back to "C",
// the rest of the user's locale stays.
#pragma once

void UseCNumericLocale();
