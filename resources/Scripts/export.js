// export.js: reads up to 20 notes and prints them as one JSON document:
//   {"notes": [{"id", "name", "created", "modified", "locked", "body",
//               "error", "attachments": [{"name", "savedPath", "url",
//               "error"}]}]}
// one entry per given id, in the given order. A locked note comes back with
// its name and "locked": true only, unless the user has unlocked it in Notes.
// Dates are RFC 3339 text in UTC.
//
// Attachment files are saved into the work folder only, each into a fresh
// folder of its own under a file name made here (never a path taken from
// the attachment's name), so two notes that both hold "Pasted Graphic.png"
// never meet.
//
// A note or attachment that fails is reported in its "error" key and the
// batch goes on; only a refusal of Automation, Notes not running or
// quitting, and timeouts end the script with an error.
//
// Run: osascript -l JavaScript export.js <work folder> <note id> [<note id> ...]

ObjC.import('Foundation');

var FATAL_ERRORS = [-1743, -600, -609, -1712];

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

function stringOrNothing(value) {
    return typeof value === 'string' ? value : undefined;
}

function isoDate(value) {
    if (value && typeof value.getTime === 'function' && !isNaN(value.getTime())) {
        return value.toISOString();
    }
    return undefined;
}

function utf8Length(codePoint) {
    return codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4;
}

// UTF-8 bytes of text; an unpaired surrogate counts as the 3 bytes of its
// replacement character.
function byteLength(text) {
    var bytes = 0;
    for (var i = 0; i < text.length; i++) {
        var code = text.charCodeAt(i);
        bytes += code < 0x80 ? 1 : code < 0x800 ? 2 : 3;
        if (code >= 0xd800 && code <= 0xdbff && i + 1 < text.length) {
            var low = text.charCodeAt(i + 1);
            if (low >= 0xdc00 && low <= 0xdfff) {
                bytes += 1;
                i += 1;
            }
        }
    }
    return bytes;
}

// The longest start of `text` that takes at most `limit` bytes in UTF-8,
// never cutting a character in two.
function cutToBytes(text, limit) {
    var bytes = 0;
    var end = 0;
    while (end < text.length) {
        var code = text.charCodeAt(end);
        var units = 1;
        if (code >= 0xd800 && code <= 0xdbff && end + 1 < text.length) {
            var low = text.charCodeAt(end + 1);
            if (low >= 0xdc00 && low <= 0xdfff) {
                code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
                units = 2;
            }
        }
        bytes += utf8Length(code);
        if (bytes > limit) {
            break;
        }
        end += units;
    }
    return text.slice(0, end);
}

// The last component of a URL's path, decoded, or nothing.
function urlFileName(url) {
    var match = typeof url === 'string' ? /^[a-z][a-z0-9+.-]*:\/\/[^\/?#]*([^?#]*)/i.exec(url) : null;
    if (!match) {
        return '';
    }
    var parts = match[1].split('/').filter(function (part) {
        return part !== '';
    });
    var last = parts.length > 0 ? parts[parts.length - 1] : '';
    try {
        return decodeURIComponent(last);
    } catch (error) {
        return last;
    }
}

// One safe file name: no path separators, no control characters, no leading
// dot (so never "." or ".."), at most 200 bytes with the extension kept.
function safeFileName(name, url) {
    var base = typeof name === 'string' ? name.replace(/^\s+|\s+$/g, '') : '';
    if (base === 'missing value' || base === 'null') {
        base = '';
    }
    if (base === '') {
        base = urlFileName(url);
    }
    base = base
        .replace(/[\u0000-\u001f\u007f]/g, '')
        .replace(/[\/\\:]/g, '-')
        .replace(/^[\s.]+/, '')
        .replace(/[\s.]+$/, '');
    if (base === '') {
        base = 'Attachment';
    }
    var dot = base.lastIndexOf('.');
    var extension = dot > 0 && base.length - dot <= 16 ? base.slice(dot) : '';
    var stem = extension ? base.slice(0, dot) : base;
    stem = cutToBytes(stem, 200 - byteLength(extension)).replace(/[\s.]+$/, '');
    return (stem === '' ? 'Attachment' : stem) + extension;
}

// Fresh folders inside the work folder: made here, so each exists for one
// attachment only; creation fails rather than reuse one already there.
function folderMaker(workFolder) {
    var manager = $.NSFileManager.defaultManager;
    var stamp = Date.now().toString(36) + '-' + Math.floor(Math.random() * 0x7fffffff).toString(36);
    var counter = 0;
    return function () {
        for (var attempt = 0; attempt < 8; attempt++) {
            counter += 1;
            var path = workFolder + '/attachment-' + stamp + '-' + counter;
            if (attempt > 0) {
                path += '-' + Math.floor(Math.random() * 0x7fffffff).toString(36);
            }
            var made = manager.createDirectoryAtPathWithIntermediateDirectoriesAttributesError(
                path, false, $({NSFilePosixPermissions: 448}), null);
            if (made) {
                return path;
            }
        }
        throw new Error("Couldn't make a folder for the attachment in the work folder.");
    };
}

function saveAttachment(app, attachment, name, url, newFolder) {
    var target = newFolder() + '/' + safeFileName(name, url);
    app.save(attachment, {in: Path(target)});
    if (!$.NSFileManager.defaultManager.fileExistsAtPath(target)) {
        throw new Error('Notes saved no file for the attachment.');
    }
    return target;
}

function exportAttachments(app, note, newFolder) {
    var list = note.attachments;
    var ids = list.id();
    if (ids.length === 0) {
        return undefined;
    }
    var names = list.name();
    var urls;
    try {
        urls = list.url();
    } catch (error) {
        reportable(error);
        urls = [];
    }
    var attachments = [];
    for (var i = 0; i < ids.length; i++) {
        var entry = {name: stringOrNothing(names[i])};
        var url = stringOrNothing(urls[i]);
        if (url) {
            entry.url = url;
        }
        try {
            entry.savedPath = saveAttachment(app, list.byId(ids[i]), names[i], url, newFolder);
        } catch (error) {
            entry.error = reportable(error);
        }
        attachments.push(entry);
    }
    return attachments;
}

function exportNote(app, id, newFolder) {
    var entry = {id: id};
    var note = app.notes.byId(id);
    var body;
    try {
        var locked = note.passwordProtected() === true;
        entry.name = stringOrNothing(note.name());
        if (locked) {
            // a locked note the user has unlocked in Notes gives its body;
            // otherwise the body is empty and the note is reported locked
            try {
                body = stringOrNothing(note.body());
            } catch (error) {
                reportable(error);
            }
            if (body === undefined || /^\s*$/.test(body)) {
                entry.locked = true;
                return entry;
            }
        }
        entry.created = isoDate(note.creationDate());
        entry.modified = isoDate(note.modificationDate());
    } catch (error) {
        entry.error = reportable(error);
        return entry;
    }
    if (body === undefined) {
        try {
            body = stringOrNothing(note.body());
        } catch (error) {
            entry.error = reportable(error);
        }
    }
    entry.body = body;
    try {
        entry.attachments = exportAttachments(app, note, newFolder);
    } catch (error) {
        var reason = reportable(error);
        if (entry.error === undefined) {
            entry.error = "Couldn't list the attachments: " + reason;
        }
    }
    return entry;
}

function run(argv) {
    if (argv.length < 2) {
        throw new Error('export.js needs the work folder and 1 to 20 note ids.');
    }
    var workFolder = String(argv[0]).replace(/\/+$/, '');
    if (workFolder.charAt(0) !== '/') {
        throw new Error('The work folder must be an absolute path.');
    }
    var app = Application('Notes');
    var newFolder = folderMaker(workFolder);
    var notes = [];
    for (var i = 1; i < argv.length; i++) {
        notes.push(exportNote(app, String(argv[i]), newFolder));
    }
    return asciiJSON({notes: notes});
}
