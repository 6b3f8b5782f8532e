#!/usr/bin/env node
// Measures the Notes scripts through the script-host stand-in on a generated
// library, as the application drives them: one scan, then export.js in
// batches of 20 notes, folder by folder. Prints notes per second and Apple
// Events per note (and per folder for the scan).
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
let notes = 10000;
let folders = 200;
for (let i = 0; i < rest.length; i += 2) {
    if (rest[i] === '--notes') {
        notes = Number(rest[i + 1]);
    } else if (rest[i] === '--folders') {
        folders = Number(rest[i + 1]);
    }
}

const library = path.join(workDir, `library-${notes}`);
const eventsFile = path.join(workDir, 'apple-events');
const exportFolder = path.join(workDir, 'work');
fs.rmSync(library, {recursive: true, force: true});
fs.rmSync(exportFolder, {recursive: true, force: true});
fs.mkdirSync(exportFolder, {recursive: true, mode: 0o700});
childProcess.execFileSync(path.join(binDir, 'generate-library'),
    [library, '--notes', String(notes), '--folders', String(folders)], {stdio: 'inherit'});

const env = Object.assign({}, process.env, {QUILLMERE_NOTES_LIBRARY: library, QUILLMERE_APPLE_EVENTS_FILE: eventsFile});
const scripts = path.join(binDir, 'Resources', 'Scripts');
function runScript(name, args) {
    const result = childProcess.spawnSync(path.join(binDir, 'osascript'),
        ['-l', 'JavaScript', path.join(scripts, name), ...args], {env, maxBuffer: 1 << 30, encoding: 'utf8'});
    if (result.status !== 0) {
        throw new Error(`${name} failed: ${result.stderr}`);
    }
    return result.stdout;
}
const eventCount = () =>
    fs.readFileSync(eventsFile, 'utf8').trim().split('\n').reduce((sum, line) => sum + Number(line), 0);

fs.rmSync(eventsFile, {force: true});
let started = process.hrtime.bigint();
const scan = JSON.parse(runScript('scan.js', []));
const scanSeconds = Number(process.hrtime.bigint() - started) / 1e9;
const scanEvents = eventCount();
const scannedFolders = scan.accounts.reduce((n, a) => n + a.folders.length, 0);
const batches = [];
for (const account of scan.accounts) {
    for (const folder of account.folders) {
        const ids = folder.notes.map((note) => note.id);
        for (let i = 0; i < ids.length; i += 20) {
            batches.push(ids.slice(i, i + 20));
        }
    }
}

fs.rmSync(eventsFile, {force: true});
started = process.hrtime.bigint();
let exported = 0;
let bytes = 0;
for (const batch of batches) {
    const output = runScript('export.js', [exportFolder, ...batch]);
    bytes += output.length;
    exported += JSON.parse(output).notes.length;
}
const exportSeconds = Number(process.hrtime.bigint() - started) / 1e9;
const exportEvents = eventCount();

const line = (label, value) => process.stdout.write(`${label.padEnd(34)} ${value}\n`);
line('scan: folders / notes', `${scannedFolders} / ${batches.reduce((n, b) => n + b.length, 0)}`);
line('scan: seconds', scanSeconds.toFixed(2));
line('scan: Apple Events per folder', (scanEvents / scannedFolders).toFixed(2));
line('scan: Apple Events per note', (scanEvents / notes).toFixed(3));
line('export: batches of 20', batches.length);
line('export: notes per second', (exported / exportSeconds).toFixed(0));
line('export: seconds per batch', (exportSeconds / batches.length).toFixed(3));
line('export: Apple Events per note', (exportEvents / exported).toFixed(2));
line('export: output MB', (bytes / 1e6).toFixed(1));
line('overall: notes per second', (exported / (scanSeconds + exportSeconds)).toFixed(0));
