// ---- shared by scan.js and export.js (built in from prelude.js) ----

// Only these end a script: Automation refused, Notes not running, Notes
// quit during the script. Anything else (a timeout, a stale object, a
// failed save) belongs to the one folder, note or attachment it hit.
var FATAL_ERRORS = [-1743, -600, -609];

function errorNumber(error) {
    return error && typeof error.errorNumber === 'number' ? error.errorNumber : -2700;
}

// Rethrows what must end the script; otherwise gives the text to report.
function reportable(error) {
    var number = errorNumber(error);
    if (FATAL_ERRORS.indexOf(number) >= 0) {
        throw error;
    }
    var message = error && error.message ? String(error.message) : String(error);
    return message + ' (' + number + ')';
}

// JSON with every character outside ASCII written as \uXXXX, so the output
// is the same bytes whatever the encoding of the pipe.
function asciiJSON(value) {
    return JSON.stringify(value).replace(/[\u007f-\uffff]/g, function (c) {
        return '\\u' + ('0000' + c.charCodeAt(0).toString(16)).slice(-4);
    });
}

// ---- end of the shared part ----
