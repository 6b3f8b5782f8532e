#!/usr/bin/env node
// Measures the Notes scripts through the script-host stand-in, as the
// application drives them: one scan, then export.js in batches of 20 notes,
// folder by folder. On a Mac an export's time is almost all Apple Events,
// so the figures that count are the events: per scanned folder, per
// exported note and per attachment. Two libraries are measured, the sample
// library and a generated one of N notes, and the goals are read off their
// average:
//   scan    at most 3 events per folder (the bulk read of titles included)
//   export  at most 3 events per note without attachments, and at most 1
//           more per attachment beyond its save
// It also projects the wall time of a scan plus export of 10,000 notes at
// 50 ms and 150 ms per event, beside the same projection for a plain loop
// that reads every property with an event of its own; and, on a part of the
// batches, what the export costs when Notes refuses properties() and the
// script reads one property at a time.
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

// The batches as the application asks for them, folder by folder; within a
// folder the open notes without attachments come first, then the locked
// ones, then the open ones with attachments, so that the events of each
// kind can be told apart (a note's events don't depend on its neighbours).
// A locked note's attachments are never read: it counts as a note without.
const KINDS = ['plain', 'locked', 'attached'];
function batchesOf(scan, attachmentsOf) {
    const batches = [];
    for (const account of scan.accounts) {
        for (const folder of account.folders) {
            const kindOf = (note) => (note.locked ? 'locked' : attachmentsOf.get(note.id) > 0 ? 'attached' : 'plain');
            for (const kind of KINDS) {
                const group = folder.notes.filter((note) => kindOf(note) === kind).map((note) => note.id);
                for (let i = 0; i < group.length; i += BATCH) {
                    batches.push({ids: group.slice(i, i + BATCH), kind});
                }
            }
        }
    }
    return batches;
}

// Events per note without attachments, and per attachment beyond its save:
// what the open notes with attachments cost above what open notes without
// cost, less one save per attachment.
function exportCosts(library, batches) {
    const tally = {bytes: 0, saves: 0};
    for (const kind of KINDS) {
        tally[kind] = {notes: 0, events: 0};
    }
    const started = process.hrtime.bigint();
    for (const batch of batches) {
        const {output, events} = runScript(library, 'export.js', [exportFolder, ...batch.ids]);
        tally.bytes += output.length;
        const notes = JSON.parse(output).notes;
        tally[batch.kind].notes += notes.length;
        tally[batch.kind].events += events;
        // every attachment entry the script gives is one save it asked Notes for
        tally.saves += notes.reduce((n, note) => n + (note.attachments ? note.attachments.length : 0), 0);
    }
    tally.seconds = Number(process.hrtime.bigint() - started) / 1e9;
    tally.notes = KINDS.reduce((n, kind) => n + tally[kind].notes, 0);
    tally.events = KINDS.reduce((n, kind) => n + tally[kind].events, 0);
    const without = tally.plain.notes + tally.locked.notes;
    tally.perNote = without > 0 ? (tally.plain.events + tally.locked.events) / without : NaN;
    const perOpenNote = tally.plain.notes > 0 ? tally.plain.events / tally.plain.notes : NaN;
    const beyond = tally.attached.events - perOpenNote * tally.attached.notes - tally.saves;
    tally.perAttachment = tally.saves > 0 ? beyond / tally.saves : NaN;
    return tally;
}

function measure(label, library) {
    fs.rmSync(path.join(library, 'runtime-state.json'), {force: true});
    const data = JSON.parse(fs.readFileSync(path.join(library, 'library.json'), 'utf8'));
    const attachmentsOf = new Map((data.notes || []).map((note) => [note.id, (note.attachments || []).length]));

    let started = process.hrtime.bigint();
    const scanned = runScript(library, 'scan.js', []);
    const scanSeconds = Number(process.hrtime.bigint() - started) / 1e9;
    const scan = JSON.parse(scanned.output);
    const folders = scan.accounts.reduce((n, a) => n + a.folders.length, 0);
    const batches = batchesOf(scan, attachmentsOf);
    const planned = batches.reduce((n, b) => n + b.ids.length, 0);
    const attachments = batches.reduce((n, b) => n + b.ids.reduce((k, id) => k + attachmentsOf.get(id), 0), 0);

    const records = exportCosts(library, batches);
    setApp(library, {propertiesError: {number: -1708, message: "Notes got an event it doesn't handle."}});
    // small libraries entire, large ones a sample of batches of each kind
    const every = batches.length > 100 ? FALLBACK_EVERY : 1;
    const fallback = exportCosts(library, KINDS.flatMap((kind) =>
        batches.filter((batch) => batch.kind === kind).filter((_, i) => i % every === 0)));
    setApp(library, {propertiesError: null});

    return {label, folders, notes: planned, attachments, scanEvents: scanned.events, scanSeconds, batches, records,
        fallback};
}

fs.rmSync(workDir, {recursive: true, force: true});
fs.mkdirSync(exportFolder, {recursive: true, mode: 0o700});
const sample = path.join(workDir, 'sample-library');
fs.cpSync(path.join(binDir, 'sample-library'), sample, {recursive: true});
const generated = path.join(workDir, `library-${noteCount}`);
childProcess.execFileSync(path.join(binDir, 'generate-library'),
    [generated, '--notes', String(noteCount), '--folders', String(folderCount)], {stdio: 'inherit'});

const results = [measure('sample library', sample), measure(`generated library`, generated)];

const line = (label, value) => process.stdout.write(`${label.padEnd(46)} ${value}\n`);
const fixed = (n, digits = 2) => (Number.isFinite(n) ? n.toFixed(digits) : 'n/a');
for (const r of results) {
    process.stdout.write(`\n${r.label}: ${r.folders} folders, ${r.notes} notes, ${r.attachments} attachments\n`);
    line('scan: seconds', fixed(r.scanSeconds));
    line('scan: Apple Events per folder', fixed(r.scanEvents / r.folders));
    line('export: batches of 20', r.batches.length);
    line('export: notes per second', fixed(r.records.notes / r.records.seconds, 0));
    line('export: seconds per batch', fixed(r.records.seconds / r.batches.length, 3));
    line('export: output MB', fixed(r.records.bytes / 1e6, 1));
    line('export: Apple Events per note, all in', fixed(r.records.events / r.records.notes));
    line('export: per note without attachments', fixed(r.records.perNote));
    line('export: per attachment beyond its save', fixed(r.records.perAttachment));
    line('without properties(): per note w/o attachments', fixed(r.fallback.perNote));
    line('without properties(): per attachment beyond save', fixed(r.fallback.perAttachment));
}

const mean = (pick) => results.reduce((sum, r) => sum + pick(r), 0) / results.length;
const goal = (value, limit) => `${fixed(value)}  (goal at most ${limit}: ${value <= limit ? 'met' : 'MISSED'})`;
process.stdout.write('\naverage of the two libraries\n');
line('scan: Apple Events per folder', goal(mean((r) => r.scanEvents / r.folders), 3));
line('export: per note without attachments', goal(mean((r) => r.records.perNote), 3));
line('export: per attachment beyond its save', goal(mean((r) => r.records.perAttachment), 1));

// The projection: the generated library's events scaled to 10,000 notes.
// The plain loop reads, per folder, its id, name, container and the
// container's id and counts its notes (5 events); per note in the scan its
// id, name and lock state (3); per note in the export its name, lock state,
// two dates, body and the count of its attachments (6); per attachment its
// name and URL, and saves it (3).
const g = results[1];
const scale = PROJECTED_NOTES / g.notes;
const ours = (g.scanEvents + g.records.events) * scale;
const plain = (g.folders * 5 + g.notes * 3 + g.notes * 6 + g.attachments * 3) * scale;
const minutes = (events, ms) => `${fixed((events * ms) / 60000, 1)} min`;
process.stdout.write(`\nprojected for ${PROJECTED_NOTES} notes (events only; the generated library's mix)\n`);
line('these scripts: Apple Events', fixed(ours, 0));
line('these scripts at 50 / 150 ms per event', `${minutes(ours, 50)} / ${minutes(ours, 150)}`);
line('plain per-property loop: Apple Events', fixed(plain, 0));
line('plain loop at 50 / 150 ms per event', `${minutes(plain, 50)} / ${minutes(plain, 150)}`);
line('plain loop / these scripts', `${fixed(plain / ours, 1)} x`);
