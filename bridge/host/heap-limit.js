// Prints the heap limit (MiB) for the accounts under the folder given as argument (start.sh uses it).
import { heapLimitMib } from './budget.js';
import { accountFolders } from './folders.js';

console.log(heapLimitMib(accountFolders(process.argv[2] ?? '.').length));
