// scan.js: lists every Notes account, every folder and the id and lock state
// of every note, and prints them as one JSON document:
//   {"accounts": [{"id", "name", "folders": [{"id", "name", "parentId",
//                  "notes": [{"id", "locked"}], "otherCount", "error"}]}]}
// Folders come as one flat list per account, parents before their children,
// each naming its parent folder in parentId.
//
// Every call on a Notes object is one Apple Event, so the script reads whole
// collections at once (folder.notes.id() answers every id of the folder in
// one event) and works folder by folder, keeping each event small. A folder
// that fails is reported in its "error" key and the scan goes on; only a
// refusal of Automation, Notes not running or quitting, and timeouts end the
// script with an error.
//
// Run: osascript -l JavaScript scan.js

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

function text(value) {
    return typeof value === 'string' ? value : value === null || value === undefined ? '' : String(value);
}

// A smart folder lists notes that live in other folders. Scripts can't see a
// folder's kind, so look where its first and last notes live: when neither
// belongs to it, it is a smart folder. Two probes keep the cost per folder
// fixed while a note that merely also shows up here doesn't mislead it.
function looksSmart(app, folderId, noteIds) {
    var probes = noteIds.length > 1 ? [0, noteIds.length - 1] : [0];
    for (var i = 0; i < probes.length; i++) {
        try {
            // in two steps: reading container in a chain can fail
            var container = app.notes.byId(noteIds[probes[i]]).container();
            if (container.id() === folderId) {
                return false;
            }
        } catch (error) {
            reportable(error);
            return false;
        }
    }
    return true;
}

function scanFolderNotes(app, folder) {
    try {
        var listing = app.folders.byId(folder.id).notes;
        var ids = listing.id();
        if (ids.length === 0) {
            return;
        }
        var locked = listing.passwordProtected();
        if (looksSmart(app, folder.id, ids)) {
            folder.otherCount = ids.length;
            return;
        }
        for (var i = 0; i < ids.length; i++) {
            folder.notes.push({id: text(ids[i]), locked: locked[i] === true});
        }
    } catch (error) {
        folder.notes = [];
        folder.otherCount = 0;
        folder.error = reportable(error);
    }
}

// The account's folder list may hold only its top-level folders or every
// folder, nested ones too; each folder's own folder list tells the parents
// either way. Folders are visited as they are found.
function findFolders(app, account) {
    var found = {};
    var order = [];
    var add = function (id, name, parentId) {
        var folder = {id: text(id), name: text(name), parentId: parentId, notes: [], otherCount: 0, error: undefined};
        folder.childError = undefined;
        found[folder.id] = folder;
        order.push(folder);
    };
    var top = account.folders;
    var topIds = top.id();
    var topNames = topIds.length > 0 ? top.name() : [];
    for (var i = 0; i < topIds.length; i++) {
        if (!found.hasOwnProperty(text(topIds[i]))) {
            add(topIds[i], topNames[i], undefined);
        }
    }
    for (var k = 0; k < order.length; k++) {
        var parent = order[k];
        try {
            var children = app.folders.byId(parent.id).folders;
            var childIds = children.id();
            var childNames = null;
            for (var j = 0; j < childIds.length; j++) {
                var childId = text(childIds[j]);
                if (childId === parent.id) {
                    continue;
                }
                if (found.hasOwnProperty(childId)) {
                    if (found[childId].parentId === undefined) {
                        found[childId].parentId = parent.id;
                    }
                } else {
                    if (childNames === null) {
                        childNames = children.name();
                    }
                    add(childId, childNames[j], parent.id);
                }
            }
        } catch (error) {
            parent.childError = reportable(error);
        }
    }
    return {found: found, order: order};
}

// Parents before children, in the order Notes gave them; folders caught in a
// loop of parents come last, as they are.
function flatten(folders) {
    var children = {};
    var roots = [];
    folders.order.forEach(function (folder) {
        if (folder.parentId !== undefined && folders.found.hasOwnProperty(folder.parentId)) {
            (children[folder.parentId] = children[folder.parentId] || []).push(folder);
        } else {
            roots.push(folder);
        }
    });
    var placed = {};
    var list = [];
    var visit = function (folder) {
        if (placed.hasOwnProperty(folder.id)) {
            return;
        }
        placed[folder.id] = true;
        list.push(folder);
        (children[folder.id] || []).forEach(visit);
    };
    roots.forEach(visit);
    folders.order.forEach(visit);
    return list;
}

function run(argv) {
    var app = Application('Notes');
    var accountIds = app.accounts.id();
    var accountNames = accountIds.length > 0 ? app.accounts.name() : [];
    var accounts = [];
    for (var i = 0; i < accountIds.length; i++) {
        var id = text(accountIds[i]);
        var folders = flatten(findFolders(app, app.accounts.byId(id)));
        var listed = folders.map(function (folder) {
            scanFolderNotes(app, folder);
            // a folder whose subfolders couldn't be listed says so too
            var error = folder.error !== undefined ? folder.error : folder.childError;
            return {
                id: folder.id,
                name: folder.name,
                parentId: folder.parentId,
                notes: folder.notes,
                otherCount: folder.otherCount,
                error: error,
            };
        });
        accounts.push({id: id, name: text(accountNames[i]), folders: listed});
    }
    return asciiJSON({accounts: accounts});
}
