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
    ['three backticks within a line are a code span', 'use ```make all``` here', 'use make all here'],
    ['a lone run of backticks within a line stays', 'wrap it in ``` please, thanks', 'wrap it in ``` please, thanks'],
    ['a double-backtick span may hold a backtick', 'type `` a`b `` now', 'type a`b now'],
    ['backtick runs of different lengths do not pair', 'one ``` two ` three', 'one ``` two ` three'],
    ['a fence indented three spaces opens', 'a\n   ```\ncode\n   ```\nb', 'a b'],
    ['a fence indented four spaces does not open', 'a\n    ```x``` b', 'a x b'],
    ['a tilde fence is a fence', 'a\n~~~\nmake **all**\n~~~\nb', 'a b'],
    ['a shorter run does not close a fence', 'a\n````\n```\ncode\n````\nb', 'a b'],
    ['a tilde line does not close a backtick fence', 'a\n```\n~~~\ncode\n```\nb', 'a b'],
    ['a backtick line with text after it closes nothing', 'a\n```\n``` x\ncode\n```\nb', 'a b'],
    ['an info string with a backtick opens no fence', '```a`b\nc', '```a`b c'],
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
