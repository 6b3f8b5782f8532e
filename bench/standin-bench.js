#!/usr/bin/env node
// Measures the Notes scripts through the script-host stand-in, as the
// application drives them: one scan, then export.js in batches of 20 notes,
// folder by folder, each note told as the scan saw it (its modification
// date and attachments, as the Notes bridge passes them). On a Mac an
// export's time is almost all Apple Events, so the figures that count are
// the events: per scanned folder and per exported note. Two libraries are
// measured, the sample library and a generated one of N notes; the goals
// hold for each:
//   scan    at most 2.5 events per folder (the bulk reads included)
//   export  at most 1.0 event per note beyond the attachments' saves (a note
//           without attachments costs that), at most 1.4 per note all in,
//           and at most 3 beyond the saves when Notes refuses properties()
//           and the script reads the properties one by one
// It also projects the wall time of a scan plus export of 10,000 notes at
// 50 ms and 150 ms per event (goal: at most 12 minutes at 50 ms), beside the
// same projection for a plain loop that reads every property with an event
// of its own; and what a failed batch costs when its notes are read again
// one at a time.
//
// Then an update of the generated library: after its full scan and export,
// a week of use changes 1 % of its notes (bodies edited, a few notes added,
// deleted, moved, retitled, one given an attachment), and a second scan is
// followed by an export of only the notes an update asks Notes for. A note
// is taken from the earlier export instead when its id, modification date
// (equal), title, folder, lock state and attachment ids are those of the
// first scan and the first export wrote it in full; a locked note, or one
// without a modification date, is always asked again. Goal: the update's
// Apple Events, scan included, at most 5 % of the full export's.
//
// A goal missed ends the bench with status 1.
//
//   standin-bench.js <bin dir> <work dir> [--notes N] [--folders N]
'use strict';

const childProcess = require('child_process');
const fs = require('fs');
const path = require('path');

const [binArg, workArg, ...rest] = process.argv.slice(2);
const binDir = binArg && path.resolve(binArg);
const workDir = workArg && path.resolve(workArg);
if (!binDir || !workDir) {
    process.stderr.write('usage: standin-bench.js <bin dir> <work dir> [--notes N] [--folders N]\n');
    process.exit(2);
}
let noteCount = 10000;
let folderCount = 200;
for (let i = 0; i < rest.length; i += 2) {
    if (rest[i] === '--notes') {
        noteCount = Number(rest[i + 1]);
    } else if (rest[i] === '--folders') {
        folderCount = Number(rest[i + 1]);
    }
}

const BATCH = 20;
// the fallback (no properties()) is measured on every FALLBACK_EVERY-th
// batch of each kind of a large library
const FALLBACK_EVERY = 10;
const PROJECTED_NOTES = 10000;

const eventsFile = path.join(workDir, 'apple-events');
const exportFolder = path.join(workDir, 'work');
const scripts = path.join(binDir, 'Resources', 'Scripts');

function runScript(library, name, args) {
    fs.rmSync(eventsFile, {force: true});
    const env = Object.assign({}, process.env, {QUILLMERE_NOTES_LIBRARY: library, QUILLMERE_APPLE_EVENTS_FILE: eventsFile});
    const result = childProcess.spawnSync(path.join(binDir, 'osascript'),
        ['-l', 'JavaScript', path.join(scripts, name), ...args], {env, maxBuffer: 1 << 30, encoding: 'utf8'});
    if (result.status !== 0) {
        throw new Error(`${name} failed: ${result.stderr}`);
    }
    return {output: result.stdout, events: Number(fs.readFileSync(eventsFile, 'utf8').trim())};
}

function setApp(library, changes) {
    const file = path.join(library, 'app.json');
    const app = fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, 'utf8')) : {};
    fs.writeFileSync(file, JSON.stringify(Object.assign(app, changes)) + '\n');
}

// A note's argument as the Notes bridge makes it: its id, or what the scan
// saw of it (ASCII, as the bridge writes it).
function noteArgument(note) {
    if (typeof note.modified !== 'string' || !Array.isArray(note.attachments)) {
        return note.id;
    }
    const known = {id: note.id, modified: note.modified, attachments: note.attachments};
    return JSON.stringify(known).replace(/[\u007f-\uffff]/g, (c) => '\\u' + ('0000' + c.charCodeAt(0).toString(16)).slice(-4));
}

// The batches as the application asks for them: folder by folder, 20 notes
// at a time, in the plan's order.
function batchesOf(scan) {
    const batches = [];
    for (const account of scan.accounts) {
        for (const folder of account.folders) {
            for (let i = 0; i < folder.notes.length; i += BATCH) {
                batches.push({folder: folder.id, notes: folder.notes.slice(i, i + BATCH)});
            }
        }
    }
    return batches;
}

function exportBatch(library, batch) {
    return runScript(library, 'export.js', [exportFolder, `--folder=${batch.folder}`, ...batch.notes.map(noteArgument)]);
}

// Events per note all in, and beyond the saves (every attachment entry the
// script gives is one save it asked Notes for).
function exportCosts(library, batches) {
    const tally = {bytes: 0, saves: 0, notes: 0, events: 0, incomplete: new Set()};
    const started = process.hrtime.bigint();
    for (const batch of batches) {
        const {output, events} = exportBatch(library, batch);
        tally.bytes += output.length;
        const notes = JSON.parse(output).notes;
        tally.notes += notes.length;
        tally.events += events;
        tally.saves += notes.reduce((n, note) => n + (note.attachments ? note.attachments.length : 0), 0);
        for (const note of notes) {
            if (note.error !== undefined || (note.attachments || []).some((a) => a.error !== undefined)) {
                tally.incomplete.add(note.id);
            }
        }
    }
    tally.seconds = Number(process.hrtime.bigint() - started) / 1e9;
    tally.perNote = (tally.events - tally.saves) / tally.notes;
    tally.allIn = tally.events / tally.notes;
    return tally;
}

function setNoteFault(library, id, fault) {
    const file = path.join(library, 'library.json');
    const data = JSON.parse(fs.readFileSync(file, 'utf8'));
    for (const note of data.notes) {
        if (note.id === id) {
            note.exportError = fault;
        }
    }
    fs.writeFileSync(file, JSON.stringify(data));
}

// A batch that fails as a whole (one note of it breaks the script): what
// reading its notes again one at a time costs beyond the batch itself.
function retryCost(library, batches) {
    const batch = batches.find((b) => b.notes.length === BATCH && b.notes.every((n) => !n.locked)) ||
        batches.reduce((a, b) => (b.notes.length > a.notes.length ? b : a));
    const bad = batch.notes[Math.floor(batch.notes.length / 2)].id;
    setNoteFault(library, bad, {number: -2700, message: 'The script failed on this note.'});
    let events = 0;
    let failed = 0;
    try {
        exportBatch(library, batch);
    } catch (error) {
        failed = 1;
    }
    const batchEvents = Number(fs.readFileSync(eventsFile, 'utf8').trim());
    for (const note of batch.notes) {
        try {
            exportBatch(library, {folder: batch.folder, notes: [note]});
        } catch (error) {
            failed += 1;
        }
        events += Number(fs.readFileSync(eventsFile, 'utf8').trim());
    }
    setNoteFault(library, bad, null);
    return {notes: batch.notes.length, batchEvents, events, failed};
}

function measure(label, library) {
    fs.rmSync(path.join(library, 'runtime-state.json'), {force: true});
    let started = process.hrtime.bigint();
    const scanned = runScript(library, 'scan.js', []);
    const scanSeconds = Number(process.hrtime.bigint() - started) / 1e9;
    const scan = JSON.parse(scanned.output);
    const folders = scan.accounts.reduce((n, a) => n + a.folders.length, 0);
    const batches = batchesOf(scan);
    const planned = batches.reduce((n, b) => n + b.notes.length, 0);

    const records = exportCosts(library, batches);
    setApp(library, {propertiesError: {number: -1708, message: "Notes got an event it doesn't handle."}});
    // small libraries entire, large ones every tenth batch
    const every = batches.length > 100 ? FALLBACK_EVERY : 1;
    const fallback = exportCosts(library, batches.filter((_, i) => i % every === 0));
    setApp(library, {propertiesError: null});
    const retry = retryCost(library, batches);

    return {label, folders, notes: planned, attachments: records.saves, scanEvents: scanned.events, scanSeconds,
        scan, batches, records, fallback, retry};
}

// What a week of use does to 1 % of the library's notes: most have their
// body edited and a new modification date; a few are added, deleted, moved
// to another folder or retitled (their dates left as they were, as nothing
// says whether Notes moves them), and one is given an attachment. The same
// library always gets the same changes.
function changeAWeek(library) {
    const file = path.join(library, 'library.json');
    const data = JSON.parse(fs.readFileSync(file, 'utf8'));
    const count = Math.max(6, Math.round(data.notes.length / 100));
    const plan = {added: Math.max(1, Math.round(count * 0.06)), deleted: Math.max(1, Math.round(count * 0.05)),
        moved: Math.max(1, Math.round(count * 0.04)), retitled: Math.max(1, Math.round(count * 0.04)), attached: 1};
    plan.edited = count - plan.added - plan.deleted - plan.moved - plan.retitled - plan.attached;
    const deletedFolders = new Set();
    const visit = (folder) => {
        if (folder.name === 'Recently Deleted') {
            deletedFolders.add(folder.id);
        }
        (folder.folders || []).forEach(visit);
    };
    data.accounts.forEach((account) => account.folders.forEach(visit));
    const open = data.notes.filter((note) => note.locked !== true && !deletedFolders.has(note.folder));
    const folders = [...new Set(open.map((note) => note.folder))];
    let state = 7;
    const random = (n) => {
        state = (Math.imul(state, 1103515245) + 12345) >>> 0;
        return (state >>> 8) % n;
    };
    const picked = new Set();
    const pick = () => {
        for (;;) {
            const note = open[random(open.length)];
            if (!picked.has(note)) {
                picked.add(note);
                return note;
            }
        }
    };
    const store = data.notes[0].id.replace(/\/ICNote\/p[0-9]+$/, '');
    const later = (i) => new Date(Date.UTC(2025, 0, 6, 9, i)).toISOString();
    for (let i = 0; i < plan.edited; i++) {
        const note = pick();
        const edited = `bodies/edited-${i + 1}.html`;
        const before = note.bodyFile ? fs.readFileSync(path.join(library, note.bodyFile), 'utf8') : '';
        fs.writeFileSync(path.join(library, edited), `${before}<div>Added on Monday.</div>`);
        note.bodyFile = edited;
        note.modified = later(i);
    }
    for (let i = 0; i < plan.moved; i++) {
        const note = pick();
        const others = folders.filter((folder) => folder !== note.folder);
        note.folder = others[random(others.length)];
    }
    for (let i = 0; i < plan.retitled; i++) {
        const note = pick();
        note.name = `${note.name} (renamed)`;
    }
    const attached = pick();
    attached.attachments = (attached.attachments || []).concat(
        [{id: `${store}/ICAttachment/p${900000}`, name: 'Receipt.pdf', file: 'files/document.pdf'}]);
    const deleted = new Set();
    for (let i = 0; i < plan.deleted; i++) {
        deleted.add(pick());
    }
    data.notes = data.notes.filter((note) => !deleted.has(note));
    for (let i = 0; i < plan.added; i++) {
        const body = `bodies/added-${i + 1}.html`;
        fs.writeFileSync(path.join(library, body), `<div><h1>New note ${i + 1}</h1></div><div>Written this week.</div>`);
        data.notes.push({id: `${store}/ICNote/p${900000 + i}`, folder: folders[random(folders.length)],
            name: `New note ${i + 1}`, created: later(100 + i), modified: later(100 + i), bodyFile: body});
    }
    fs.writeFileSync(file, JSON.stringify(data));
    return Object.assign({changed: count}, plan);
}

// The notes of a scan by id, each with its folder's id.
function notesById(scan) {
    const notes = new Map();
    for (const account of scan.accounts) {
        for (const folder of account.folders) {
            for (const note of folder.notes) {
                notes.set(note.id, {note, folder: folder.id});
            }
        }
    }
    return notes;
}

const attachmentIds = (note) => (note.attachments || []).map((a) => a.id).join('\n');

// A note of the second scan is taken from the earlier export only when the
// first scan saw it the same and the first export wrote it in full.
function takenFromEarlier(earlier, incomplete, note, folder) {
    const then = earlier.get(note.id);
    return then !== undefined && !note.locked && !then.note.locked && typeof note.modified === 'string' &&
        note.modified === then.note.modified && Array.isArray(note.attachments) &&
        Array.isArray(then.note.attachments) && note.name === then.note.name && folder === then.folder &&
        attachmentIds(note) === attachmentIds(then.note) && !incomplete.has(note.id);
}

function measureUpdate(library, full) {
    const week = changeAWeek(library);
    const scanned = runScript(library, 'scan.js', []);
    const scan = JSON.parse(scanned.output);
    const earlier = notesById(full.scan);
    const now = notesById(scan);
    const gone = [...earlier.keys()].filter((id) => !now.has(id)).length;
    let taken = 0;
    let locked = 0;
    for (const account of scan.accounts) {
        for (const folder of account.folders) {
            folder.notes = folder.notes.filter((note) => {
                locked += note.locked ? 1 : 0;
                const take = takenFromEarlier(earlier, full.records.incomplete, note, folder.id);
                taken += take ? 1 : 0;
                return !take;
            });
        }
    }
    const batches = batchesOf(scan);
    const asked = exportCosts(library, batches);
    return {week, scanEvents: scanned.events, taken, locked, gone, batches, asked,
        events: scanned.events + asked.events, fullEvents: full.scanEvents + full.records.events};
}

fs.rmSync(workDir, {recursive: true, force: true});
fs.mkdirSync(exportFolder, {recursive: true, mode: 0o700});
const sample = path.join(workDir, 'sample-library');
fs.cpSync(path.join(binDir, 'sample-library'), sample, {recursive: true});
const generated = path.join(workDir, `library-${noteCount}`);
childProcess.execFileSync(path.join(binDir, 'generate-library'),
    [generated, '--notes', String(noteCount), '--folders', String(folderCount)], {stdio: 'inherit'});

const results = [measure('sample library', sample), measure(`generated library`, generated)];
const update = measureUpdate(generated, results[1]);

const line = (label, value) => process.stdout.write(`${label.padEnd(50)} ${value}\n`);
const fixed = (n, digits = 2) => (Number.isFinite(n) ? n.toFixed(digits) : 'n/a');
// The goals are set for the generated library; the sample library's
// figures are shown beside them (its few notes and many special folders
// make its scan cost per folder and its projection no measure of a library).
let goalsHere = false;
const goal = (value, limit, text = fixed(value)) => {
    if (!goalsHere) {
        return text;
    }
    if (!(value <= limit)) {
        process.exitCode = 1;
    }
    return `${text}  (goal at most ${limit}: ${value <= limit ? 'met' : 'MISSED'})`;
};
const minutes = (events, ms) => (events * ms) / 60000;
// The plain loop reads, per folder, its id, name, container and the
// container's id and counts its notes (5 events); per note in the scan its
// id, name and lock state (3); per note in the export its name, lock state,
// two dates, body and the count of its attachments (6); per attachment its
// name and URL, and saves it (3).
for (const r of results) {
    goalsHere = r === results[1];
    process.stdout.write(`\n${r.label}: ${r.folders} folders, ${r.notes} notes, ${r.attachments} attachments\n`);
    line('scan: seconds', fixed(r.scanSeconds));
    line('scan: Apple Events per folder', goal(r.scanEvents / r.folders, 2.5));
    line('export: batches of 20', r.batches.length);
    line('export: notes per second', fixed(r.records.notes / r.records.seconds, 0));
    line('export: output MB', fixed(r.records.bytes / 1e6, 1));
    line('export: events per note without attachments', goal(r.records.perNote, 1.0));
    line('export: events per note, all in (saves included)', goal(r.records.allIn, 1.4));
    line('without properties(): per note w/o attachments', goal(r.fallback.perNote, 3));
    line('without properties(): per note, all in', fixed(r.fallback.allIn));
    line(`a failed batch of ${r.retry.notes}: events it spent`, r.retry.batchEvents);
    line('  then read one at a time: events, notes failed', `${r.retry.events}, ${r.retry.failed - 1} of ${r.retry.notes}`);

    // the library's events scaled to 10,000 notes
    const scale = PROJECTED_NOTES / r.notes;
    const ours = (r.scanEvents + r.records.events) * scale;
    const plain = (r.folders * 5 + r.notes * 3 + r.notes * 6 + r.attachments * 3) * scale;
    process.stdout.write(`  projected for ${PROJECTED_NOTES} notes of this mix (events only)\n`);
    line('  these scripts: Apple Events', fixed(ours, 0));
    line('  these scripts at 50 ms per event',
        goal(minutes(ours, 50), 12, `${fixed(minutes(ours, 50), 1)} min (${fixed(minutes(ours, 150), 1)} at 150 ms)`));
    line('  plain per-property loop: Apple Events', fixed(plain, 0));
    line('  plain loop at 50 / 150 ms per event', `${fixed(minutes(plain, 50), 1)} / ${fixed(minutes(plain, 150), 1)} min`);
    line('  plain loop / these scripts', `${fixed(plain / ours, 1)} x`);
}

{
    const u = update;
    const w = u.week;
    goalsHere = true;
    process.stdout.write(`\nupdate of the generated library after a week: ${w.changed} notes changed ` +
        `(${w.edited} edited, ${w.added} added, ${w.deleted} deleted, ${w.moved} moved, ${w.retitled} retitled, ` +
        `${w.attached} given an attachment)\n`);
    line('update: notes taken from the earlier export', u.taken);
    line('update: notes asked of Notes (locked ones included)', `${u.asked.notes} (${u.locked} locked)`);
    line('update: notes gone since the earlier export', u.gone);
    line('update: scan, Apple Events', u.scanEvents);
    line(`update: export in ${u.batches.length} batches, Apple Events`, u.asked.events);
    line('update: Apple Events, all in', u.events);
    line('full export: Apple Events, all in', u.fullEvents);
    line('update / full export, %', goal((u.events / u.fullEvents) * 100, 5));
    line('update at 50 / 150 ms per event', `${fixed(minutes(u.events, 50), 1)} / ${fixed(minutes(u.events, 150), 1)} min`);
    line('full export at 50 / 150 ms per event',
        `${fixed(minutes(u.fullEvents, 50), 1)} / ${fixed(minutes(u.fullEvents, 150), 1)} min`);
}
