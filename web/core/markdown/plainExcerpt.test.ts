import { describe, expect, it } from 'vitest';
import { plainExcerpt } from './plainExcerpt';

describe('plainExcerpt', () => {
  it.each([
    ['plain text stays', 'RMSE went down', 'RMSE went down'],
    ['bold and italic marks go', 'RMSE is **2.4** and *falling*, __really__ _now_', 'RMSE is 2.4 and falling, really now'],
    ['strike-through marks go', '~~old~~ new', 'old new'],
    ['display math keeps its source', '$$\\mathrm{RMSE} = 2.4$$', '\\mathrm{RMSE} = 2.4'],
    ['display math left open keeps its source', 'see $$\\mathrm{RMSE}', 'see \\mathrm{RMSE}'],
    ['inline math keeps its source', 'error $e_i^2$ summed', 'error e_i^2 summed'],
    ['bracketed math keeps its source', '\\(a*b*c\\) and \\[x_1\\]', 'a*b*c and x_1'],
    ['prices are not math', 'costs $5 and $6', 'costs $5 and $6'],
    ['inline code keeps its text and its marks', 'run `make **all**`', 'run make **all**'],
    ['a fenced code block is left out', 'Fixed:\n```sh\nmake **all**\nmake test\n```\nthanks', 'Fixed: thanks'],
    ['a description that is only code gives nothing', '```js\nlet a = 1;\n```', ''],
    ['a fence left open runs to the end', 'see\n```\nmake all', 'see'],
    ['links keep their text', 'see [the report](https://x.test/r) now', 'see the report now'],
    ['images are left out', 'Use `npm test` ![pic](a.png) now', 'Use npm test now'],
    ['a heading with a bold word and a link', '# Hello **big** [world](https://example.com)\n\nmore', 'Hello big world more'],
    ['headings, quotes and list marks go', '# Result\n> quoted\n- one\n2. two\n- [x] done', 'Result quoted one two done'],
    ['seven marks are no heading', '###### six\n####### seven', 'six ####### seven'],
    ['quote and strike-through marks go', '> quoted ~~gone~~ _x_', 'quoted gone x'],
    ['snake_case words stay', 'call my_func_name now', 'call my_func_name now'],
    ['a lone star stays', '5 * 3 = 15', '5 * 3 = 15'],
    ['escapes lose their backslash', '\\*not bold\\*', '*not bold*'],
    ['line breaks become spaces', 'one\n\ntwo', 'one two'],
    ['empty stays empty', '', ''],
  ])('%s', (_name, markdown, plain) => {
    expect(plainExcerpt(markdown)).toBe(plain);
  });
});
